#include "src/servers/proxy.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>

#include <boost/asio/error.hpp>

#include "model/text.h"
#include "src/servers/proxy_internal.h"

namespace harbinet {

namespace asio = boost::asio;
using asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// ---- shared helpers -------------------------------------------------------------

namespace proxy_detail {

// Linger with a zero time makes close drop unsent data and send a reset instead of the normal end
// of stream, so the option has to be set before the close. Errors of both calls end in `ec` and
// are ignored; a socket that is already closed is left alone.
void reset_connection(tcp::socket& socket) noexcept {
  ErrorCode ec;
  if (!socket.is_open()) return;
  socket.set_option(asio::socket_base::linger(true, 0), ec);
  socket.close(ec);
}

// Reads the whole text as one number: a single leading '+' is allowed, while an empty text, a lone
// "+", a sign '-', inner blanks or a foreign digit give nullopt. Callers trim first. Only bases 10
// and 16 are covered by the digit tests.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, unsigned base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Tests before multiplying, so the value never wraps. In base 16, fifteen f's are 2^60 - 1,
    // which still passes with a further f and gives 2^64 - 1; any digit after that is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

}  // namespace proxy_detail

using proxy_detail::kTuple;

// ---- reading the request ------------------------------------------------------------

namespace {

using Outcome = ProxyReadOutcome;

Outcome reject(std::uint16_t status, std::string_view message) {
  Outcome out;
  out.kind = Outcome::Kind::Reject;
  out.status = status;
  out.message = std::string(message);
  return out;
}
Outcome bad_request(std::string_view message) { return reject(400, message); }
Outcome too_large() { return reject(413, kPayloadTooLargeText); }
Outcome close_silently() { return Outcome{}; }

// What the head says about the body.
struct ParsedHead {
  ProxyRequest request;
  bool chunked = false;
  // Empty when the header is absent, which the body reader treats as length 0.
  std::optional<std::uint64_t> content_length;
  bool expects_continue = false;
};

// The head without its terminator: request line and header lines. Answers
// the rejection message of the first offending line, if any.
Result<ParsedHead, std::string_view> parse_head(std::string_view bytes) {
  // The lines and tokens below are views into this local string, so whatever goes into the result
  // is copied into a std::string.
  const std::string text = to_valid_utf8(bytes);
  std::string_view rest = text;
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t crlf = rest.find("\r\n");
    // When no CRLF is left, substr takes the whole remainder. At least one line is therefore
    // stored, even for an empty head, and lines.front() below always exists.
    lines.push_back(rest.substr(0, crlf));
    if (crlf == std::string_view::npos) break;
    rest.remove_prefix(crlf + 2);
  }

  ParsedHead parsed;
  const auto tokens = split_words(lines.front(), 3);
  if (tokens.size() < 2) return unexpected(std::string_view("Malformed HTTP request line."));
  parsed.request.method = std::string(tokens[0]);
  parsed.request.target = std::string(tokens[1]);
  if (tokens.size() > 2) parsed.request.version = std::string(tokens[2]);

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    // A line without a colon is skipped, not refused, and does not reach the recorded headers.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (iequals_ascii(name, "transfer-encoding")) {
      if (ascii_lower(value).find("chunked") != std::string::npos) parsed.chunked = true;
    } else if (iequals_ascii(name, "content-length")) {
      const auto length = proxy_detail::parse_unsigned(value, 10);
      if (!length) return unexpected(std::string_view("Invalid Content-Length header."));
      // The numbers are compared, not the texts: "5" followed by "05" passes, "5" followed by "6"
      // is refused.
      if (parsed.content_length && *parsed.content_length != *length) {
        return unexpected(std::string_view("Conflicting Content-Length headers."));
      }
      parsed.content_length = length;
    } else if (iequals_ascii(name, "expect")) {
      if (iequals_ascii(value, "100-continue")) parsed.expects_continue = true;
    }
    parsed.request.headers.emplace_back(std::string(name), std::string(value));
  }
  return parsed;
}

// Bytes received but not yet taken, with a cheap take from the front.
class Pending {
 public:
  explicit Pending(std::string bytes) : data_(std::move(bytes)) {}
  std::size_t size() const { return data_.size() - pos_; }
  std::string_view view() const { return std::string_view(data_).substr(pos_); }
  void append(const char* p, std::size_t n) { data_.append(p, n); }
  // `n` must not exceed size(). Views from view() are invalid after this call or after append, so
  // callers copy what they need first and ask for a new view afterwards.
  void consume(std::size_t n) {
    pos_ += n;
    if (pos_ == data_.size()) {
      data_.clear();
      pos_ = 0;
    } else if (pos_ >= 65536 && pos_ * 2 >= data_.size()) {
      data_.erase(0, pos_);
      pos_ = 0;
    }
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// The least length a line can have whose CR LF has not come yet: all of
// `bytes`, but a CR at the end may begin the line's end.
std::size_t open_line_floor(std::string_view bytes) { return bytes.size() - (bytes.ends_with('\r') ? 1 : 0); }

// Where a head ends: the head's length and where what follows begins.
struct HeadEnd {
  std::size_t head = 0;
  std::size_t rest = 0;
};

std::optional<HeadEnd> find_head_end(std::string_view bytes, std::size_t from, HeadEnding ending) {
  if (ending == HeadEnding::Strict) {
    const std::size_t end = bytes.find("\r\n\r\n", from);
    if (end == std::string_view::npos) return std::nullopt;
    return HeadEnd{end, end + 4};
  }
  // A line end (LF, a CR before it dropped) followed by an empty line.
  for (std::size_t lf = bytes.find('\n', from); lf != std::string_view::npos; lf = bytes.find('\n', lf + 1)) {
    std::size_t next = lf + 1;
    if (next < bytes.size() && bytes[next] == '\r') ++next;
    if (next < bytes.size() && bytes[next] == '\n') {
      return HeadEnd{lf > 0 && bytes[lf - 1] == '\r' ? lf - 1 : lf, next + 1};
    }
  }
  return std::nullopt;
}

// The failure texts of one chunked-body step.
struct StepTexts {
  std::string_view timed_out;
  std::string_view error;
  std::string_view eof;  // empty: the end of the stream is not an error here
};

constexpr StepTexts kSizeTexts{"Timed out reading chunk size.", "Error reading chunk size.",
                               "Unexpected EOF in chunked body."};
constexpr StepTexts kPayloadTexts{"Timed out reading chunk payload.", "Error reading chunk payload.",
                                  "Unexpected EOF in chunk payload."};
// The empty last text makes read_more report the end of the stream as no failure, so the trailer
// loop has to look at `eof` itself.
constexpr StepTexts kTrailerTexts{"Timed out reading chunk trailers.", "Error reading chunk trailers.", ""};

// One read into `pending`; answers the rejection text of a failed read,
// "" for a successful one, and sets `eof` for the end of the stream.
asio::awaitable<std::string_view> read_more(ProxyClientIo& io, Pending& pending, std::span<char> area,
                                            const StepTexts& texts, bool& eof) {
  eof = false;
  auto reading = io.read_some(area, kProxyReadTimeout);
  const ProxyReadResult r = co_await std::move(reading);
  switch (r.status) {
    case ProxyReadStatus::Data:
      pending.append(area.data(), r.bytes);
      co_return std::string_view();
    case ProxyReadStatus::TimedOut:
      co_return texts.timed_out;
    case ProxyReadStatus::Error:
      co_return texts.error;
    case ProxyReadStatus::Eof:
      eof = true;
      co_return texts.eof;
  }
  co_return texts.error;
}

asio::awaitable<Outcome> read_chunked_body(ProxyClientIo& io, ParsedHead& parsed, std::string prefix) {
  Pending pending(std::move(prefix));
  std::array<char, kProxyReadSize> area{};
  std::array<char, kProxyTrailerReadSize> trailer_area{};
  std::string& body = parsed.request.body;
  bool eof = false;

  for (;;) {
    // The size line.
    std::size_t crlf = std::string_view::npos;
    for (;;) {
      crlf = pending.view().find("\r\n");
      // The line's length, or the least it can have while its end is to come.
      const std::size_t line = crlf != std::string_view::npos ? crlf : open_line_floor(pending.view());
      if (line > kProxyChunkLineLimit) co_return bad_request("Chunk size line too long.");
      if (crlf != std::string_view::npos) break;
      auto more = read_more(io, pending, area, kSizeTexts, eof);
      const std::string_view failed = co_await std::move(more);
      if (!failed.empty()) co_return bad_request(failed);
    }
    const std::string line = to_valid_utf8(pending.view().substr(0, crlf));
    pending.consume(crlf + 2);
    std::string_view size_text = line;
    size_text = size_text.substr(0, size_text.find(';'));
    const auto size = proxy_detail::parse_unsigned(trim(size_text), 16);
    if (!size) co_return bad_request("Invalid hex chunk size.");
    if (*size == 0) break;
    if (*size > kProxyBodyLimit || body.size() + *size > kProxyBodyLimit) co_return too_large();

    const std::size_t need = static_cast<std::size_t>(*size) + 2;
    while (pending.size() < need) {
      auto more = read_more(io, pending, area, kPayloadTexts, eof);
      const std::string_view failed = co_await std::move(more);
      if (!failed.empty()) co_return bad_request(failed);
    }
    const std::string_view chunk = pending.view();
    if (chunk.substr(need - 2, 2) != "\r\n") co_return bad_request("Missing CRLF after chunk payload.");
    body.append(chunk.substr(0, need - 2));
    pending.consume(need);
  }

  // Trailers: whole lines are taken and dropped; an empty line ends them.
  // The section's size counts every line with its CR LF, the empty one too;
  // while a line is still coming, the least it can have.
  constexpr std::string_view kTrailersTooLarge = "Chunked trailer headers too large.";
  std::size_t trailer_bytes = 0;
  for (;;) {
    const std::size_t crlf = pending.view().find("\r\n");
    if (crlf != std::string_view::npos) {
      trailer_bytes += crlf + 2;
      if (trailer_bytes > kProxyTrailerLimit) co_return bad_request(kTrailersTooLarge);
      pending.consume(crlf + 2);
      if (crlf == 0) break;
      continue;
    }
    if (trailer_bytes + open_line_floor(pending.view()) > kProxyTrailerLimit) co_return bad_request(kTrailersTooLarge);
    if (eof) break;  // the section ends with the stream
    auto more = read_more(io, pending, trailer_area, kTrailerTexts, eof);
    const std::string_view failed = co_await std::move(more);
    if (!failed.empty()) co_return bad_request(failed);
  }

  Outcome out;
  out.kind = Outcome::Kind::Request;
  out.request = std::move(parsed.request);
  co_return out;
}

bool is_http10(std::string_view version) { return iequals_ascii(version, "HTTP/1.0"); }

}  // namespace

// GCC 12 mistakes the coroutine frame's own operator delete, once inlined
// here, for a mismatch with its operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<HeadReadOutcome> read_request_head(ProxyClientIo& io, HeadReadLimits limits) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limits.head_timeout;
  std::array<char, kProxyReadSize> area{};
  HeadReadOutcome out;
  std::string& head = out.head;
  head.reserve(kProxyReadSize);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) co_return HeadReadOutcome{};  // the head's time is up
    auto reading = io.read_some(area, std::min(limits.read_timeout, left));
    const ProxyReadResult r = co_await std::move(reading);
    if (r.status != ProxyReadStatus::Data) co_return HeadReadOutcome{};
    const std::size_t searched = head.size();
    head.append(area.data(), r.bytes);
    if (const auto end = find_head_end(head, searched >= 3 ? searched - 3 : 0, limits.ending)) {
      if (end->head > kProxyHeadLimit) break;
      out.rest = head.substr(end->rest);
      head.resize(end->head);
      out.kind = HeadReadOutcome::Kind::Head;
      co_return out;
    }
    // Its end is still to come: the head is at least this long.
    if (head.size() - std::min<std::size_t>(head.size(), 3) > kProxyHeadLimit) break;
  }
  HeadReadOutcome refused;
  refused.kind = HeadReadOutcome::Kind::TooLarge;
  co_return refused;
}

asio::awaitable<ProxyReadOutcome> read_proxy_request(ProxyClientIo& io, std::chrono::milliseconds head_timeout) {
  auto reading_head = read_request_head(io, HeadReadLimits{kProxyReadTimeout, head_timeout, HeadEnding::Strict});
  HeadReadOutcome got = co_await std::move(reading_head);
  if (got.kind == HeadReadOutcome::Kind::Close) co_return close_silently();
  if (got.kind == HeadReadOutcome::Kind::TooLarge) co_return bad_request(kHeadTooLargeText);
  const std::string& head = got.head;
  std::string prefix = std::move(got.rest);
  std::array<char, kProxyReadSize> area{};

  auto parsed_head = parse_head(head);
  if (!parsed_head) co_return bad_request(parsed_head.error());
  ParsedHead parsed = std::move(parsed_head).value();

  if (iequals_ascii(parsed.request.method, "CONNECT")) {
    parsed.request.body = std::move(prefix);
    Outcome out;
    out.kind = Outcome::Kind::Request;
    out.request = std::move(parsed.request);
    co_return out;
  }

  // The client waits for a word before it sends a body it announced.
  const bool want_continue = parsed.expects_continue && !is_http10(parsed.request.version) && prefix.empty();

  if (parsed.chunked) {
    if (want_continue) {
      auto writing = io.write_interim(kProxyContinue);
      co_await std::move(writing);
    }
    auto chunked = read_chunked_body(io, parsed, std::move(prefix));
    co_return co_await std::move(chunked);
  }

  const std::uint64_t length = parsed.content_length.value_or(0);
  if (length > kProxyBodyLimit) co_return too_large();
  std::string& body = parsed.request.body;
  body = std::move(prefix);
  if (body.size() < length) {
    if (want_continue) {
      auto writing = io.write_interim(kProxyContinue);
      co_await std::move(writing);
    }
    body.reserve(static_cast<std::size_t>(length));
  }
  while (body.size() < length) {
    auto reading = io.read_some(area, kProxyReadTimeout);
    const ProxyReadResult r = co_await std::move(reading);
    if (r.status == ProxyReadStatus::TimedOut || r.status == ProxyReadStatus::Error) {
      co_return bad_request("Timed out reading request body.");
    }
    // A body cut short is not passed on as if it were whole.
    if (r.status == ProxyReadStatus::Eof) co_return bad_request("Unexpected EOF in request body.");
    body.append(area.data(), r.bytes);
  }
  body.resize(static_cast<std::size_t>(length));  // a pipelined request after it is dropped

  Outcome out;
  out.kind = Outcome::Kind::Request;
  out.request = std::move(parsed.request);
  co_return out;
}
#pragma GCC diagnostic pop

asio::awaitable<ProxyReadResult> SocketClientIo::read_some(std::span<char> buffer, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  if (socket_.non_blocking()) {
    // What has arrived is taken at once; only a wait needs the time limit.
    ErrorCode ec;
    const std::size_t n = socket_.read_some(asio::buffer(buffer.data(), buffer.size()), ec);
    if (!ec && n > 0) co_return ProxyReadResult{ProxyReadStatus::Data, n};
    if (ec == asio::error::eof || (!ec && n == 0)) co_return ProxyReadResult{ProxyReadStatus::Eof, 0};
    if (ec != asio::error::would_block && ec != asio::error::try_again) co_return ProxyReadResult{ProxyReadStatus::Error, 0};
  }
  ErrorCode ec;
  std::size_t n = 0;
  if (watchdog_ != nullptr) {
    using Clock = SocketWatchdog::Clock;
    const Clock::time_point deadline = Clock::now() + limit;
    watchdog_->arm(deadline);
    auto [read_ec, read_n] = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kTuple);
    watchdog_->pause();  // what follows may take its time: this read's limit is spent
    if ((read_ec || read_n == 0) && Clock::now() >= deadline) co_return ProxyReadResult{ProxyReadStatus::TimedOut, 0};
    ec = read_ec;
    n = read_n;
  } else {
    asio::steady_timer timer(socket_.get_executor());
    timer.expires_after(limit);
    auto reading = socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kTuple) || timer.async_wait(kTuple);
    auto got = co_await std::move(reading);
    if (got.index() != 0) co_return ProxyReadResult{ProxyReadStatus::TimedOut, 0};
    std::tie(ec, n) = std::get<0>(got);
  }
  if (ec == asio::error::eof) co_return ProxyReadResult{ProxyReadStatus::Eof, 0};
  if (ec) co_return ProxyReadResult{ProxyReadStatus::Error, 0};
  if (n == 0) co_return ProxyReadResult{ProxyReadStatus::Eof, 0};
  co_return ProxyReadResult{ProxyReadStatus::Data, n};
}

// The result of the write is dropped, and the caller goes on to read the body under the usual read
// time-out.
asio::awaitable<void> SocketClientIo::write_interim(std::string_view bytes) {
  auto writing = proxy_detail::write_all(socket_, asio::buffer(bytes.data(), bytes.size()), kProxyWriteTimeout);
  (void)co_await std::move(writing);
}

// ---- the server ------------------------------------------------------------------------------

namespace {

// The proxy's clients, one per I/O thread, each driven by its thread (no
// engine thread between a connection and its upstream exchange: both wait
// in the same reactor), made on first use and kept for the life of the
// process, as the threads are.
AppResult<std::vector<HttpClient*>> proxy_clients(const std::vector<asio::any_io_executor>& executors) {
  static std::mutex mutex;
  static std::vector<std::pair<asio::any_io_executor, HttpClient*>>* made = new std::vector<std::pair<asio::any_io_executor, HttpClient*>>();
  std::lock_guard lock(mutex);
  std::vector<HttpClient*> out;
  for (const asio::any_io_executor& ex : executors) {
    auto known = std::find_if(made->begin(), made->end(), [&](const auto& m) { return m.first == ex; });
    if (known == made->end()) {
      auto client = HttpClient::create(ClientKind::Proxy, ex);
      if (!client) return unexpected(AppError::http("failed to create HTTP client: " + client.error()));
      made->emplace_back(ex, client.value().release());
      known = std::prev(made->end());
    }
    out.push_back(known->second);
  }
  return out;
}

}  // namespace

AppResult<std::uint16_t> start_proxy_server(std::uint16_t port, const std::shared_ptr<ProxyState>& state,
                                            ProxyEntryEmitter emit, ServerLimits limits) {
  const std::vector<asio::any_io_executor> executors = ServerIoThreads::instance().executors();
  auto bound = bind_loopback_listener(port, "proxy", executors);
  if (!bound) return unexpected(std::move(bound).error());
  std::shared_ptr<LoopbackListener> listener = std::move(bound).value();
  const bool accepted_no_delay = listener->set_accepted_no_delay();

  std::vector<asio::any_io_executor> copies;
  for (std::size_t i = 0; i < listener->size(); ++i) copies.push_back(listener->executor(i));
  auto clients = proxy_clients(copies);
  if (!clients) {
    listener->close();
    return unexpected(clients.error());
  }

  // One context per copy of the socket, each with its thread's client.
  std::vector<std::pair<asio::any_io_executor, std::shared_ptr<const ProxyContext>>> contexts;
  for (std::size_t i = 0; i < listener->size(); ++i) {
    auto context = std::make_shared<ProxyContext>();
    context->client = (*clients)[i];
    context->entries = std::shared_ptr<ProxyEntries>(state, &state->entries);
    context->exclude_hosts = std::shared_ptr<ProxyExcludeHosts>(state, &state->exclude_hosts);
    context->on_entry = emit;
    context->listen_port = listener->port();
    context->connections = listener->connections();
    context->head_timeout = limits.head_timeout;
    context->accepted_no_delay = accepted_no_delay;
    contexts.emplace_back(listener->executor(i), std::move(context));
  }

  const std::uint16_t listening = listener->port();
  serve_loopback(std::move(listener), std::shared_ptr<Locked<ServerSlot>>(state, &state->server_slot),
                 /*loops_per_copy=*/1, limits.max_connections,
                 [contexts = std::move(contexts)](tcp::socket socket) {
                   const auto ex = socket.get_executor();
                   const auto mine = std::find_if(contexts.begin(), contexts.end(), [&](const auto& c) { return c.first == ex; });
                   return handle_proxy_connection(std::move(socket),
                                                  mine != contexts.end() ? mine->second : contexts.front().second);
                 });
  return listening;
}

asio::awaitable<void> handle_proxy_connection(tcp::socket socket, std::shared_ptr<const ProxyContext> context) {
  try {
    // Leaves the proxy's set before the socket closes (also when the task
    // ends early: it is destroyed before the socket).
    ConnectionTicket ticket;
    if (context->connections) {
      ticket = context->connections->admit(socket);
      if (!ticket) co_return;  // stopped since the accept
    }
    ErrorCode ec;
    if (!context->accepted_no_delay) socket.set_option(tcp::no_delay(true), ec);
    // Reads and writes take what is ready at once, waiting only when they must.
    socket.non_blocking(true, ec);
    SocketClientIo io(socket);
    auto reading = read_proxy_request(io, context->head_timeout);
    ProxyReadOutcome outcome = co_await std::move(reading);
    switch (outcome.kind) {
      case ProxyReadOutcome::Kind::Close:
        ticket.leave();
        socket.close(ec);
        co_return;
      case ProxyReadOutcome::Kind::Reject: {
        if (!ticket.begin_reply()) co_return;
        const std::string_view reason = outcome.status == 413 ? "Payload Too Large" : "Bad Request";
        auto writing = write_plain_reply(socket, outcome.status, reason, outcome.message);
        co_await std::move(writing);
        break;
      }
      case ProxyReadOutcome::Kind::Request:
        if (iequals_ascii(outcome.request.method, "CONNECT")) {
          auto tunnelling = tunnel_proxy_request(socket, *context, std::move(outcome.request), ticket);
          co_await std::move(tunnelling);
        } else {
          auto forwarding = forward_proxy_request(socket, *context, outcome.request, ticket);
          co_await std::move(forwarding);
          // The whole request has been read: a client with nothing more
          // on its way cannot have its reply reset by the close, so only one
          // that is still sending gets the lingering close.
          if (socket.is_open() && socket.available(ec) == 0 && !ec) {
            ticket.leave();
            socket.close(ec);
            co_return;
          }
        }
        break;
    }
    ticket.leave();
    auto watchdog = std::make_shared<SocketWatchdog>(socket.get_executor(), socket.native_handle());
    std::array<char, 8192> scratch{};
    auto closing = close_lingering(socket, *watchdog, scratch, kProxyDrainLimit, kProxyDrainTimeout);
    co_await std::move(closing);
  } catch (...) {
    // Nothing leaves a connection task; the socket closes with it.
  }
}

}  // namespace harbinet
