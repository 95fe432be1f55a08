// The capture proxy's request reader against a scripted client: data in
// pieces, time-outs, read errors and the end of the stream, with the exact
// rejection texts, the size limits and the reads it asks for.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "src/servers/proxy.h"
#include "tests/http/http_test_support.h"

namespace harbinet {
namespace {

using Kind = ProxyReadOutcome::Kind;

// One result that the client hands to the reader. bytes counts only for Data; a step that ends the
// stream or fails carries none.
struct Step {
  ProxyReadStatus status = ProxyReadStatus::Data;
  std::string bytes;  // Data: handed out at most one buffer at a time
};

Step data(std::string bytes) { return {ProxyReadStatus::Data, std::move(bytes)}; }
Step timed_out() { return {ProxyReadStatus::TimedOut, {}}; }
Step read_error() { return {ProxyReadStatus::Error, {}}; }
Step eof() { return {ProxyReadStatus::Eof, {}}; }

// A client that plays its steps in order; with none left it has ended its
// stream. Records every read it was asked for and every interim reply.
class ScriptedIo final : public ProxyClientIo {
 public:
  explicit ScriptedIo(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}

  // Serves from one step at a time and does not join two, so the steps are the pieces the reader
  // sees. The limit is only noted: a time-out comes from the script and not from a clock, so the
  // tests do not wait for it.
  boost::asio::awaitable<ProxyReadResult> read_some(std::span<char> buffer, std::chrono::milliseconds limit) override {
    // Noted before the script is looked at, so a read that meets the end of the stream counts as
    // well.
    asked.push_back(buffer.size());
    limits.push_back(limit);
    if (steps_.empty()) co_return ProxyReadResult{ProxyReadStatus::Eof, 0};
    Step& step = steps_.front();
    if (step.status != ProxyReadStatus::Data) {
      // The status is copied first, because step refers into the deque and is gone after
      // pop_front.
      const ProxyReadStatus status = step.status;
      steps_.pop_front();
      co_return ProxyReadResult{status, 0};
    }
    // A step larger than the buffer is spread over several reads: 10000 bytes with a 4096-byte
    // buffer come as 4096, 4096 and 1808.
    const std::size_t n = std::min(buffer.size(), step.bytes.size());
    std::copy_n(step.bytes.data(), n, buffer.data());
    consumed += n;
    step.bytes.erase(0, n);
    if (step.bytes.empty()) steps_.pop_front();
    co_return ProxyReadResult{ProxyReadStatus::Data, n};
  }

  boost::asio::awaitable<void> write_interim(std::string_view bytes) override {
    interim.append(bytes);
    // The number of reads so far places the interim reply among them: 1 means after the first read
    // and before the second.
    interim_after_reads = asked.size();
    co_return;
  }

  // False after a run means that the reader stopped with part of the script unread.
  bool finished() const { return steps_.empty(); }

  std::vector<std::size_t> asked;
  std::vector<std::chrono::milliseconds> limits;
  std::size_t consumed = 0;
  std::string interim;
  std::size_t interim_after_reads = 0;

 private:
  std::deque<Step> steps_;
};

// Runs the reader to its end and leaves io with the caller, who can then look at the reads and
// interim replies it noted.
ProxyReadOutcome read_from(ScriptedIo& io) { return testing::run_awaitable(read_proxy_request(io)); }

ProxyReadOutcome read_from(std::vector<Step> steps) {
  ScriptedIo io(std::move(steps));
  return read_from(io);
}

// ---- heads ------------------------------------------------------------------

TEST(ProxyReader, ParsesRequestLineAndHeadersInOrder) {
  // Several spaces may stand between the parts of the request line, and the method keeps its
  // spelling. The line without a colon is skipped rather than refused. Names keep their case and
  // repeats stay apart, while spaces around values go.
  ScriptedIo io({data("get  http://a.test/x?q=1   HTTP/1.1\r\n"
                      "Host:  a.test \r\n"
                      "no colon here\r\n"
                      "X-Dup: 1\r\n"
                      "x-dup:2\r\n"
                      "Empty:\r\n"
                      "\r\n")});
  const auto out = read_from(io);
  ASSERT_EQ(out.kind, Kind::Request);
  EXPECT_EQ(out.request.method, "get");
  EXPECT_EQ(out.request.target, "http://a.test/x?q=1");
  EXPECT_EQ(out.request.version, "HTTP/1.1");
  const ProxyHeaders want = {{"Host", "a.test"}, {"X-Dup", "1"}, {"x-dup", "2"}, {"Empty", ""}};
  EXPECT_EQ(out.request.headers, want);
  EXPECT_EQ(out.request.body, "");
}

TEST(ProxyReader, HeadArrivingInPiecesIsJoined) {
  // The four bytes that end the head are spread over three pieces: CR, then LF CR, then LF. They
  // are found only if the search covers the joined buffer and not just the newest piece.
  const auto out = read_from({data("GET /a HT"), data("TP/1.1\r\nHost: h\r"), data("\n\r"), data("\n")});
  ASSERT_EQ(out.kind, Kind::Request);
  EXPECT_EQ(out.request.target, "/a");
  EXPECT_EQ(out.request.headers, (ProxyHeaders{{"Host", "h"}}));
}

TEST(ProxyReader, HeadFailuresCloseWithoutReply) {
  // A head that never becomes complete gives Close and not Reject, whether the client ends its
  // stream, falls silent or fails.
  const std::vector<std::vector<Step>> cases = {
      {},                                          // connects and ends at once
      {timed_out()},                               // silent client
      {read_error()},
      {data("GET / HTTP/1.1\r\nHost: h\r\n"), eof()},   // ends inside the head
      {data("GET / HTTP/1.1\r\nHost: h\r\n"), timed_out()},
      {data("GET / HTTP/1.1\nHost: h\n\n"), eof()},     // bare LF never ends a head
      {data("GET / HTTP/1.1\nHost: h\n\n"), timed_out()},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(read_from(cases[i]).kind, Kind::Close) << "case " << i;
  }
}

TEST(ProxyReader, EveryReadAsksForFourKiBWithTenSeconds) {
  // The body takes several reads, and each asks for the full 4096 bytes even when fewer are still
  // due; the last one gets only 1808. The ten seconds apply to a single read and do not shrink as
  // the request goes on.
  ScriptedIo io({data("POST / HTTP/1.1\r\nContent-Length: 10000\r\n\r\n"), data(std::string(10000, 'b'))});
  ASSERT_EQ(read_from(io).kind, Kind::Request);
  ASSERT_FALSE(io.asked.empty());
  for (std::size_t n : io.asked) EXPECT_EQ(n, kProxyReadSize);
  for (auto limit : io.limits) EXPECT_EQ(limit, std::chrono::milliseconds(10000));
}

TEST(ProxyReader, HeadSizeLimit) {
  // 70000 bytes without a terminator: refused once the buffer passes 64 KiB,
  // without reading the rest.
  {
    ScriptedIo io({data("GET / HTTP/1.1\r\nX: " + std::string(70000, 'a'))});
    const auto out = read_from(io);
    ASSERT_EQ(out.kind, Kind::Reject);
    EXPECT_EQ(out.status, 400);
    EXPECT_EQ(out.message, "HTTP request header section too large.");
    EXPECT_LE(io.consumed, kProxyHeadLimit + kProxyReadSize);
    EXPECT_GT(io.consumed, kProxyHeadLimit);
  }
  // A terminator inside the read that passes 64 KiB is taken when the head
  // before it is within the limit, and refused when it is not.
  {
    const std::string line = "GET / HTTP/1.1\r\nX: ";
    const std::string head = line + std::string(kProxyHeadLimit - line.size(), 'a') + "\r\n\r\n";
    EXPECT_EQ(read_from({data(head)}).kind, Kind::Request);
  }
  {
    const std::string line = "GET / HTTP/1.1\r\nX: ";
    const std::string head = line + std::string(kProxyHeadLimit + 1 - line.size(), 'a') + "\r\n\r\n";
    const auto out = read_from({data(head)});
    ASSERT_EQ(out.kind, Kind::Reject);
    EXPECT_EQ(out.message, "HTTP request header section too large.");
  }
}

struct RejectCase {
  const char* name;
  std::vector<Step> steps;
  std::uint16_t status;
  const char* message;
};

// Runs the cases in order with a fresh client for each. ASSERT leaves only this helper: a case of
// the wrong kind ends its list, but the calling test goes on.
void expect_rejections(const std::vector<RejectCase>& cases) {
  for (const auto& c : cases) {
    const auto out = read_from(c.steps);
    ASSERT_EQ(out.kind, Kind::Reject) << c.name;
    EXPECT_EQ(out.status, c.status) << c.name;
    EXPECT_EQ(out.message, c.message) << c.name;
  }
}

TEST(ProxyReader, RequestLineAndLengthRejections) {
  const char* malformed = "Malformed HTTP request line.";
  const char* invalid = "Invalid Content-Length header.";
  const char* conflicting = "Conflicting Content-Length headers.";
  // Length lines are judged in order and the first bad one decides: 5, 6, x is a conflict at the
  // second line, while 5, x, 6 is invalid there. 18446744073709551616 is 2 to the power of 64, one
  // more than 64 unsigned bits hold. CONNECT does not use the length, but the header is still
  // checked.
  expect_rejections({
      {"head begins with its terminator", {data("\r\n\r\n")}, 400, malformed},
      {"one token", {data("GET\r\nHost: h\r\n\r\n")}, 400, malformed},
      {"blank line", {data("   \r\n\r\n")}, 400, malformed},
      {"negative length", {data("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n")}, 400, invalid},
      {"space inside", {data("POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n")}, 400, invalid},
      {"empty length", {data("POST / HTTP/1.1\r\nContent-Length:\r\n\r\n")}, 400, invalid},
      {"sign alone", {data("POST / HTTP/1.1\r\nContent-Length: +\r\n\r\n")}, 400, invalid},
      {"hex length", {data("POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n")}, 400, invalid},
      {"overflow", {data("POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n")}, 400, invalid},
      {"5 then 6", {data("POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\n")}, 400, conflicting},
      {"first offending line decides",
       {data("POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\nContent-Length: x\r\n\r\n")}, 400,
       conflicting},
      {"invalid before conflict",
       {data("POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: x\r\nContent-Length: 6\r\n\r\n")}, 400,
       invalid},
      {"bad length on CONNECT", {data("CONNECT a:443 HTTP/1.1\r\nContent-Length: -3\r\n\r\n")}, 400, invalid},
  });
}

TEST(ProxyReader, AcceptedLengths) {
  {
    // A leading plus is allowed, so +12 means 12. The body arrives together with the head here and
    // has to be taken from what is already buffered.
    const auto out = read_from({data("POST / HTTP/1.1\r\nContent-Length: +12\r\n\r\nhello world!")});
    ASSERT_EQ(out.kind, Kind::Request);
    EXPECT_EQ(out.request.body, "hello world!");
  }
  {
    const auto out = read_from({data("POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nabcde")});
    ASSERT_EQ(out.kind, Kind::Request);
    EXPECT_EQ(out.request.body, "abcde");
  }
  {
    // Bytes after the body (a pipelined request) are dropped.
    const auto out = read_from({data("POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /next HTTP/1.1\r\n\r\n")});
    ASSERT_EQ(out.kind, Kind::Request);
    EXPECT_EQ(out.request.body, "abc");
  }
  {
    // Without Content-Length nothing more is read.
    ScriptedIo io({data("GET / HTTP/1.1\r\n\r\n"), data("extra")});
    const auto out = read_from(io);
    ASSERT_EQ(out.kind, Kind::Request);
    EXPECT_EQ(out.request.body, "");
    // With a real client that has sent its whole request, a second read would wait until the time
    // limit.
    EXPECT_EQ(io.asked.size(), 1u);
  }
}

TEST(ProxyReader, BodyLimitIsFourMiB) {
  {
    // 4194305 is 4 MiB plus one, and the header alone is enough to refuse it.
    ScriptedIo io({data("POST / HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n"), data("x")});
    const auto out = read_from(io);
    ASSERT_EQ(out.kind, Kind::Reject);
    EXPECT_EQ(out.status, 413);
    EXPECT_EQ(out.message, "Request payload exceeds Harbinet 4 MiB proxy limit.");
    EXPECT_EQ(io.asked.size(), 1u) << "no body byte is read";
  }
  {
    const std::string body(kProxyBodyLimit, 'z');
    const auto out = read_from({data("POST / HTTP/1.1\r\nContent-Length: 4194304\r\n\r\n"), data(body)});
    ASSERT_EQ(out.kind, Kind::Request);
    EXPECT_EQ(out.request.body.size(), kProxyBodyLimit);
  }
}

TEST(ProxyReader, LengthBodyFailures) {
  const std::string head = "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc";
  // With a length body a read error gives the same text as a time-out, while chunked bodies tell
  // the two apart. In the last case 5 of the 10 announced bytes have come when the stream ends.
  expect_rejections({
      {"time-out", {data(head), timed_out()}, 400, "Timed out reading request body."},
      {"read error", {data(head), read_error()}, 400, "Timed out reading request body."},
      // A body cut short by the end of the stream is not forwarded as whole.
      {"end of stream", {data(head), data("de"), eof()}, 400, "Unexpected EOF in request body."},
  });
}

// ---- chunked bodies -------------------------------------------------------------

std::string chunked_head(std::string_view te = "chunked") {
  // Ends with the blank line, so a case can append its chunks directly. te goes in as given, which
  // lets a case try a list or another spelling.
  return "POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: " + std::string(te) + "\r\n\r\n";
}

TEST(ProxyReader, DecodesChunkedBodies) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string body;
  };
  const std::string abc26 = "abcdefghijklmnopqrstuvwxyz";
  // Sizes are hexadecimal: 1a is 26 and +A is 10. The case in pieces splits both the CRLF after a
  // size and the one after a payload. Once the 0 chunk is in, the body is whole, so an end of
  // stream in the trailers loses nothing and is accepted. Transfer-Encoding beats Content-Length,
  // so the announced 99 bytes are not waited for.
  const std::vector<Case> cases = {
      {"two chunks", {data(chunked_head() + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n")}, "abcde"},
      {"gzip, chunked selects chunked", {data(chunked_head("gzip, CHUNKED") + "1\r\nx\r\n0\r\n\r\n")}, "x"},
      {"extension dropped", {data(chunked_head() + "1a;name=value\r\n" + abc26 + "\r\n0\r\n\r\n")}, abc26},
      {"hex digits of either case and +", {data(chunked_head() + "+A\r\n0123456789\r\n0\r\n\r\n")}, "0123456789"},
      {"spaces around the size", {data(chunked_head() + " 2 \r\nok\r\n0\r\n\r\n")}, "ok"},
      {"in pieces", {data(chunked_head() + "5\r"), data("\nhel"), data("lo\r"), data("\n0\r\n"), data("\r\n")}, "hello"},
      {"trailers dropped", {data(chunked_head() + "2\r\nhi\r\n0\r\nX-T: 1\r\nY: 2\r\n\r\n")}, "hi"},
      {"end of stream in trailers completes", {data(chunked_head() + "2\r\nhi\r\n0\r\nX-T: 1\r\n"), eof()}, "hi"},
      {"bytes after the last line dropped", {data(chunked_head() + "1\r\nq\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n")}, "q"},
      {"Content-Length ignored",
       {data("POST / HTTP/1.1\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n")},
       "z"},
  };
  for (const auto& c : cases) {
    const auto out = read_from(c.steps);
    ASSERT_EQ(out.kind, Kind::Request) << c.name << ": " << out.message;
    EXPECT_EQ(out.request.body, c.body) << c.name;
  }
}

TEST(ProxyReader, ChunkFramingRejections) {
  const std::string h = chunked_head();
  // Size line, payload and trailers have texts of their own for a time-out and for a read error.
  // 10000000000000000 is 2 to the power of 64 in hexadecimal, too large for 64 bits. In the
  // missing CRLF case the size is 2, so cd stands where CR LF is due. An end of stream in the
  // trailers is not listed, because it completes the body.
  expect_rejections({
      {"0x prefix", {data(h + "0x10\r\n")}, 400, "Invalid hex chunk size."},
      {"empty size", {data(h + "\r\n")}, 400, "Invalid hex chunk size."},
      {"sign alone", {data(h + "+\r\n")}, 400, "Invalid hex chunk size."},
      {"negative", {data(h + "-1\r\n")}, 400, "Invalid hex chunk size."},
      {"overflow", {data(h + "10000000000000000\r\n")}, 400, "Invalid hex chunk size."},
      {"size line too long", {data(h + std::string(4097, '1'))}, 400, "Chunk size line too long."},
      {"size time-out", {data(h + "5"), timed_out()}, 400, "Timed out reading chunk size."},
      {"size read error", {data(h), read_error()}, 400, "Error reading chunk size."},
      {"size end of stream", {data(h + "5"), eof()}, 400, "Unexpected EOF in chunked body."},
      {"payload time-out", {data(h + "5\r\nab"), timed_out()}, 400, "Timed out reading chunk payload."},
      {"payload read error", {data(h + "5\r\nab"), read_error()}, 400, "Error reading chunk payload."},
      {"payload end of stream", {data(h + "5\r\nab"), eof()}, 400, "Unexpected EOF in chunk payload."},
      {"missing CRLF", {data(h + "2\r\nabcd\r\n")}, 400, "Missing CRLF after chunk payload."},
      {"trailer time-out", {data(h + "0\r\nX: 1"), timed_out()}, 400, "Timed out reading chunk trailers."},
      {"trailer read error", {data(h + "0\r\n"), read_error()}, 400, "Error reading chunk trailers."},
  });
}

TEST(ProxyReader, ChunkedBodyLimit) {
  // Exactly 4 MiB in two chunks passes; one more byte is refused before the
  // payload of that chunk is read.
  const std::string half(kProxyBodyLimit / 2, 'c');
  // Hexadecimal for 2097152, half of the body limit.
  const std::string size = "200000\r\n";
  {
    const auto out = read_from({data(chunked_head() + size), data(half + "\r\n" + size), data(half + "\r\n0\r\n\r\n")});
    ASSERT_EQ(out.kind, Kind::Request);
    EXPECT_EQ(out.request.body.size(), kProxyBodyLimit);
  }
  {
    // The two halves fill the limit exactly, so the size line that announces one more byte is what
    // passes it.
    ScriptedIo io({data(chunked_head() + size), data(half + "\r\n" + size), data(half + "\r\n1\r\n"), data("x\r\n")});
    const auto out = read_from(io);
    ASSERT_EQ(out.kind, Kind::Reject);
    EXPECT_EQ(out.status, 413);
    EXPECT_EQ(out.message, kPayloadTooLargeText);
    EXPECT_FALSE(io.finished()) << "the chunk past the limit is not read";
  }
  {
    const auto out = read_from({data(chunked_head() + "400001\r\n")});
    ASSERT_EQ(out.kind, Kind::Reject);
    EXPECT_EQ(out.status, 413);
  }
}

TEST(ProxyReader, TrailerLimit) {
  const std::string h = chunked_head() + "1\r\nx\r\n0\r\n";
  // A section that stays within the limit passes, one that grows past it is
  // refused.
  const std::string line = "X-L: " + std::string(93, 't') + "\r\n";  // 100 bytes
  ASSERT_EQ(line.size(), 100u);
  {
    std::string trailers;
    // 163 lines and the closing CRLF are 16302 bytes, under the 16384 allowed; the 180 lines
    // further down are 18000.
    for (int i = 0; i < 163; ++i) trailers += line;
    const auto out = read_from({data(h), data(trailers + "\r\n")});
    ASSERT_EQ(out.kind, Kind::Request) << out.message;
    EXPECT_EQ(out.request.body, "x");
  }
  {
    std::string trailers;
    for (int i = 0; i < 180; ++i) trailers += line;
    const auto out = read_from({data(h), data(trailers + "\r\n")});
    ASSERT_EQ(out.kind, Kind::Reject);
    EXPECT_EQ(out.message, "Chunked trailer headers too large.");
  }
  // A trailer line that passes 16 KiB before its end has come: refused
  // without waiting for it.
  {
    // One unfinished line of 16408 bytes counts too. If only finished lines were added up, a line
    // without an end could grow the buffer without limit.
    const std::string part = "X-Long: " + std::string(16400, 't');
    const auto out = read_from({data(h + part), data("\r\n\r\n")});
    ASSERT_EQ(out.kind, Kind::Reject);
    EXPECT_EQ(out.message, "Chunked trailer headers too large.");
  }
  // Trailer reads ask for 1 KiB.
  {
    ScriptedIo io({data(h), data("X-A: 1\r\n"), data("\r\n")});
    ASSERT_EQ(read_from(io).kind, Kind::Request);
    ASSERT_GE(io.asked.size(), 2u);
    EXPECT_EQ(io.asked.back(), kProxyTrailerReadSize);
  }
}

// Each limit holds for what the bytes are, however they are split into
// reads: one byte at a time, 64 bytes, 4 KiB or all at once.
TEST(ProxyReader, LimitsDoNotDependOnHowTheBytesArrive) {
  const auto head_of = [](std::size_t length) {  // a head of `length` bytes before its empty line
    const std::string line = "GET / HTTP/1.1\r\nX: ";
    return line + std::string(length - line.size(), 'a') + "\r\n\r\n";
  };
  const auto size_line_of = [](std::size_t length) {  // a size line of `length` bytes meaning 1
    return chunked_head() + std::string(length - 1, '0') + "1\r\nx\r\n0\r\n\r\n";
  };
  const auto trailers_of = [](std::size_t length) {  // a trailer section of `length` bytes, CR LFs included
    return chunked_head() + "1\r\nx\r\n0\r\n" + "X: " + std::string(length - 7, 't') + "\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* refusal;  // nullptr: read as a request
  };
  const char* head_large = "HTTP request header section too large.";
  const char* line_long = "Chunk size line too long.";
  const char* trailers_large = "Chunked trailer headers too large.";
  const std::vector<Case> cases = {
      {"head at the limit", head_of(kProxyHeadLimit), nullptr},
      {"head past the limit", head_of(kProxyHeadLimit + 1), head_large},
      {"size line at the limit", size_line_of(kProxyChunkLineLimit), nullptr},
      {"size line past the limit", size_line_of(kProxyChunkLineLimit + 1), line_long},
      {"5000-byte size line", size_line_of(5000), line_long},
      {"trailers at the limit", trailers_of(kProxyTrailerLimit), nullptr},
      {"trailers past the limit", trailers_of(kProxyTrailerLimit + 1), trailers_large},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{64}, std::size_t{4096}, std::size_t{0}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + (piece == 0 ? std::string("all") : std::to_string(piece)));
      std::vector<Step> steps;
      if (piece == 0) steps.push_back(data(c.bytes));
      for (std::size_t at = 0; piece != 0 && at < c.bytes.size(); at += piece) steps.push_back(data(c.bytes.substr(at, piece)));
      const auto out = read_from(std::move(steps));
      if (c.refusal == nullptr) {
        EXPECT_EQ(out.kind, Kind::Request) << out.message;
      } else {
        ASSERT_EQ(out.kind, Kind::Reject);
        EXPECT_EQ(out.status, 400);
        EXPECT_EQ(out.message, c.refusal);
      }
    }
  }
}

// ---- CONNECT and interim replies ------------------------------------------------------

TEST(ProxyReader, ConnectKeepsTheBytesAfterItsHeadWithoutLimits) {
  const std::string hello(5000, 'T');  // the start of a TLS handshake, say
  // The announced length is far over the body limit, yet on CONNECT it is neither refused nor
  // waited for. The 100 bytes that came with the head are kept in body, because they belong to the
  // tunnelled stream and cannot be read from the client again.
  ScriptedIo io({data("connect example.test:443 HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n" + hello.substr(0, 100))});
  const auto out = read_from(io);
  ASSERT_EQ(out.kind, Kind::Request);
  EXPECT_EQ(out.request.method, "connect");
  EXPECT_EQ(out.request.target, "example.test:443");
  EXPECT_EQ(out.request.body, hello.substr(0, 100));
  EXPECT_EQ(io.asked.size(), 1u);
}

TEST(ProxyReader, ContinueIsSentBeforeAnAnnouncedBody) {
  {
    // A client that sends Expect may hold its body back until the interim reply comes, so a reader
    // that read on first could run into its time-out. The value is matched without regard to case.
    ScriptedIo io({data("PUT /f HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 4\r\n\r\n"), data("body")});
    const auto out = read_from(io);
    ASSERT_EQ(out.kind, Kind::Request);
    EXPECT_EQ(out.request.body, "body");
    EXPECT_EQ(io.interim, "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ(io.interim_after_reads, 1u) << "after the head, before the body";
  }
  {
    ScriptedIo io({data(chunked_head() + ""), data("1\r\nx\r\n0\r\n\r\n")});
    // (no Expect: no interim reply)
    ASSERT_EQ(read_from(io).kind, Kind::Request);
    EXPECT_EQ(io.interim, "");
  }
  {
    ScriptedIo io({data("PUT /f HTTP/1.1\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"),
                   data("1\r\nx\r\n0\r\n\r\n")});
    ASSERT_EQ(read_from(io).kind, Kind::Request);
    EXPECT_EQ(io.interim, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  const std::vector<std::vector<Step>> silent = {
      // refused at once: the 413 is the answer
      {data("PUT /f HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4194305\r\n\r\n")},
      // HTTP/1.0 knows no interim replies
      {data("PUT /f HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n"), data("x")},
      // the client sent its body anyway
      {data("PUT /f HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\nx")},
      // nothing announced
      {data("GET /f HTTP/1.1\r\nExpect: 100-continue\r\n\r\n")},
  };
  for (std::size_t i = 0; i < silent.size(); ++i) {
    // The outcome is not checked, as the first case is refused and the others are not; only the
    // missing interim reply matters.
    ScriptedIo io(silent[i]);
    (void)read_from(io);
    EXPECT_EQ(io.interim, "") << "case " << i;
  }
}

}  // namespace
}  // namespace harbinet
