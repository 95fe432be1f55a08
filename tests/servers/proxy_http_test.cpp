// Plain HTTP through the capture proxy: the upstream request (URL, headers
// it sends and drops, loop refusal), the reply head and framing, recording
// and exclusion; end to end against scripted upstream servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/headers.h"
#include "src/servers/proxy.h"
#include "tests/http/http_test_support.h"
#include "tests/servers/proxy_test_support.h"

namespace harbinet {
namespace {

using testing::body_of;
using testing::head_value;
using testing::one_exchange;
using testing::RawClient;
using testing::RunningProxy;
using testing::ScriptedUpstream;
using testing::send_all;

// Builds a parsed request without going through the reader. Header order, spelling and repeats
// stay as given, and the target is not checked, so a malformed one reaches the function under test
// as it stands.
ProxyRequest request_of(std::string method, std::string target, ProxyHeaders headers = {}, std::string body = {}) {
  ProxyRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.version = "HTTP/1.1";
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

// ---- pure parts ---------------------------------------------------------------

TEST(ProxyHttp, UpstreamUrl) {
  struct Case {
    ProxyRequest request;
    std::string url;
  };
  // An absolute target beats the Host header. For origin form the first Host field counts,
  // whatever the case of its name, with CR and LF removed: a, CR, LF, b becomes ab, and second is
  // not used. Without Host the address falls back to 127.0.0.1.
  const std::vector<Case> cases = {
      {request_of("GET", "http://127.0.0.1:9099/api/health", {{"Host", "elsewhere"}}), "http://127.0.0.1:9099/api/health"},
      {request_of("GET", "https://secure.test/x"), "https://secure.test/x"},
      {request_of("GET", "/x", {{"Host", "api:8080"}}), "http://api:8080/x"},
      {request_of("GET", "/x", {{"host", "a\r\nb"}, {"Host", "second"}}), "http://ab/x"},
      {request_of("GET", "/x"), "http://127.0.0.1/x"},
      {request_of("GET", "HTTP://upper.test/"), "http://127.0.0.1HTTP://upper.test/"},
  };
  for (const auto& c : cases) EXPECT_EQ(upstream_url(c.request), c.url) << c.request.target;
}

TEST(ProxyHttp, ForwardedHeadersDropHopFieldsAndAddVia) {
  // Content-Length and Transfer-Encoding go because the reader has already decoded the body, so
  // its framing must be written anew; Expect goes because the reader answers it. X-Hop goes only
  // because Connection lists it. Bad Name and X-Ctl are dropped whole, for the space in the name
  // and the control byte in the value, while X-Spaced is cleaned and kept, and ::: has no name
  // left after cleaning.
  const ProxyHeaders in = {
      {"Host", "a.test"},
      {"Proxy-Authorization", "Basic c2VjcmV0"},
      {"Proxy-Connection", "keep-alive"},
      {"Connection", "keep-alive, X-Hop"},
      {"X-Hop", "dropped because Connection lists it"},
      {"Keep-Alive", "timeout=5"},
      {"TE", "trailers"},
      {"Trailer", "X-T"},
      {"Upgrade", "websocket"},
      {"Expect", "100-continue"},
      {"Content-Length", "3"},
      {"Transfer-Encoding", "chunked"},
      {"Authorization", "Bearer token"},
      {"X-Dup", "1"},
      {"X-Dup", "2"},
      {"Bad Name", "skipped"},
      {"X-Ctl", std::string("a\x01z", 3)},
      {" X-Spaced : ", "v\r\n"},
      {":::", "empty name"},
      {"Via", "1.0 upstream-cache"},
  };
  // Order is kept, and the repeated X-Dup stays as two fields. The proxy's own Via comes after the
  // one received, so the chain of hops stays in order and the loop check can find the name if the
  // request returns.
  const std::vector<HeaderField> want = {
      {"Authorization", "Bearer token"},
      {"X-Dup", "1"},
      {"X-Dup", "2"},
      {"X-Spaced", "v"},
      {"Via", "1.0 upstream-cache"},
      {"Via", "1.1 harbinet"},
  };
  EXPECT_EQ(forwarded_request_headers(in), want);
}

TEST(ProxyHttp, LoopDetection) {
  const std::uint16_t own = 8899;
  struct Case {
    std::string url;
    ProxyHeaders headers;
    bool loop;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8899/", {}, true},
      {"http://localhost:8899/x", {}, true},
      {"http://LOCALHOST:8899/x", {}, true},
      {"http://app.localhost:8899/", {}, true},
      {"http://0.0.0.0:8899/", {}, true},
      {"http://127.1:8899/", {}, true},
      {"http://2130706433:8899/", {}, true},
      {"http://[::ffff:127.0.0.1]:8899/", {}, true},
      {"http://127.0.0.1:8898/", {}, false},
      {"http://127.0.0.2:8899/", {}, false},
      {"http://[::1]:8899/", {}, false},
      {"http://notlocalhost:8899/", {}, false},
      {"https://127.0.0.1:8899/", {}, true},
      {"http://example.test/", {{"Via", "1.1 harbinet"}}, true},
      {"http://example.test/", {{"via", "1.0 cache, 1.1  HARBINET (Harbinet/0.2.1)"}}, true},
      {"http://example.test/", {{"Via", "1.1 harbinet-cache"}}, false},
      {"http://example.test/", {{"X-Via", "1.1 harbinet"}}, false},
      {"not a url", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_proxy_loop(c.url, c.headers, own), c.loop) << c.url;
  EXPECT_TRUE(names_this_proxy("127.0.0.1", own, own));
  EXPECT_TRUE(names_this_proxy("::ffff:127.0.0.1", own, own));
  EXPECT_FALSE(names_this_proxy("127.0.0.1", 443, own));
  EXPECT_FALSE(names_this_proxy("example.test", own, own));
}

TEST(ProxyHttp, TargetHost) {
  struct Case {
    std::string url;
    ProxyHeaders headers;
    std::string host;
  };
  // A host from the URL comes out in lower case and without its port, but an IPv6 literal keeps
  // its brackets. The space makes the host exa mple unusable, and then the Host header steps in:
  // trimmed, port cut off and brackets removed, so [fe80::1]:80 gives fe80::1. With neither, the
  // result is empty.
  const std::vector<Case> cases = {
      {"http://Printer.Local:631/x", {}, "printer.local"},
      {"http://[::1]:8080/", {}, "[::1]"},
      {"http://exa mple/", {{"Host", " [fe80::1]:80 "}}, "fe80::1"},
      {"http://exa mple/", {{"HOST", "h.test:81"}}, "h.test"},
      {"http://exa mple/", {{"Host", "plain"}}, "plain"},
      {"http://exa mple/", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(target_host(c.url, c.headers), c.host) << c.url;
}

TEST(ProxyHttp, ExcludeListMatching) {
  // Patterns are trimmed, compared without regard to case and lose a trailing dot. The bare *. and
  // the empty entry must match nothing: read as an empty suffix, *. would exclude any host.
  const std::vector<std::string> list = {"*.local", " Exact.Test. ", "*.", "", "*.a.b"};
  struct Case {
    std::string host;
    bool excluded;
  };
  // A wildcard needs at least one label before its suffix and takes more than one: a.b.local
  // matches *.local, while local and xlocal do not. Brackets are ignored here, which matters
  // because target_host leaves them on an IPv6 host taken from the URL.
  const std::vector<Case> cases = {
      {"printer.local", true}, {"a.b.local", true},     {"PRINTER.LOCAL.", true}, {"local", false},
      {"xlocal", false},       {"exact.test", true},    {"[exact.test]", true},   {"sub.exact.test", false},
      {"x.a.b", true},         {"a.b", false},          {"", false},              {"  ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host_matches_exclude_list(c.host, list), c.excluded) << c.host;
  EXPECT_FALSE(host_matches_exclude_list("printer.local", {}));
  EXPECT_FALSE(host_matches_exclude_list("anything", {"*."}));
}

TEST(ProxyHttp, CapturedHeadersAreSanitisedAndMasked) {
  // The record keeps Proxy-Authorization, which forwarding drops, but masks its value. An empty
  // Authorization stays empty, so the record still shows that no credential was sent. The explicit
  // length 3 keeps the NUL inside the value; the literal alone would end at v.
  const ProxyHeaders in = {{"Authorization", "Bearer x"},
                           {"Authorization", ""},
                           {"Proxy-Authorization", "Basic y"},
                           {"Cookie", "a=b"},
                           {"X-A\r\n", std::string("v\0w", 3)},
                           {"::", "gone"}};
  const std::vector<KeyValueItem> want = {{"Authorization", "[REDACTED]", true},
                                          {"Authorization", "", true},
                                          {"Proxy-Authorization", "[REDACTED]", true},
                                          {"Cookie", "[REDACTED]", true},
                                          {"X-A", "vw", true}};
  EXPECT_EQ(collect_captured_headers(in), want);
}

TEST(ProxyHttp, BodyPreview) {
  EXPECT_EQ(body_preview("plain"), "plain");
  const std::string big(10000, 'a');
  EXPECT_EQ(body_preview(big), std::string(8192, 'a'));
  // A character cut by the 8192-byte boundary becomes U+FFFD.
  const std::string cut = std::string(8191, 'a') + "\xC3\xA9";
  // 8191 letters and a two-byte character make 8193 bytes. The cut leaves the lead byte 0xC3
  // alone, and its replacement takes three bytes, so the preview is 8194 bytes long: the limit
  // applies to the input, not to the result.
  EXPECT_EQ(body_preview(cut), std::string(8191, 'a') + "\xEF\xBF\xBD");
  EXPECT_EQ(body_preview("\xFF"), "\xEF\xBF\xBD");
}

TEST(ProxyHttp, ReplyHead) {
  ResponseHead head;
  head.status = 299;
  head.headers = {{"set-cookie", "id=1"},
                  {"content-length", "12"},
                  {"content-encoding", "gzip"},
                  {"transfer-encoding", "chunked"},
                  {"connection", "keep-alive, x-private"},
                  {"x-private", "hop"},
                  {"keep-alive", "timeout=5"},
                  {"x-bin", "caf\xC3\xA9"},
                  {"x-ok", "a\tb"},
                  {"authorization", ""}};
  const ReplyHead reply = upstream_reply_head(head);
  // The head stops after its last field, without the blank line, so framing and Connection fields
  // can still be added. The upstream's length and encoding fields are left out, and so is
  // x-private, which Connection lists. The non-ASCII value of x-bin is emptied but its name stays.
  // The cookie goes to the client unmasked and is masked only in the recorded list.
  EXPECT_EQ(reply.head,
            "HTTP/1.1 299 OK\r\n"
            "set-cookie: id=1\r\n"
            "x-bin: \r\n"
            "x-ok: a\tb\r\n"
            "authorization: \r\n");
  const std::vector<KeyValueItem> recorded = {
      {"set-cookie", "[REDACTED]", true},  {"content-length", "12", true},
      {"content-encoding", "gzip", true},  {"transfer-encoding", "chunked", true},
      {"connection", "keep-alive, x-private", true}, {"x-private", "hop", true},
      {"keep-alive", "timeout=5", true},   {"x-bin", "", true},
      {"x-ok", "a\tb", true},              {"authorization", "", true}};
  EXPECT_EQ(reply.recorded, recorded);

  head.status = 404;
  head.headers.clear();
  EXPECT_EQ(upstream_reply_head(head).head, "HTTP/1.1 404 Not Found\r\n");
}

TEST(ProxyHttp, BodylessReplies) {
  // The reader keeps the method as the client spelled it, so lower-case head has to count too. For
  // HEAD a status of 200 does not bring a body; for GET the status decides.
  EXPECT_TRUE(reply_has_no_body("HEAD", 200));
  EXPECT_TRUE(reply_has_no_body("head", 200));
  EXPECT_TRUE(reply_has_no_body("GET", 101));
  EXPECT_TRUE(reply_has_no_body("GET", 204));
  EXPECT_TRUE(reply_has_no_body("GET", 304));
  EXPECT_FALSE(reply_has_no_body("GET", 200));
  EXPECT_FALSE(reply_has_no_body("GET", 205));
}

TEST(ProxyHttp, RecorderKeepsFiveHundredNewestAndEmitsEach) {
  auto entries = std::make_shared<ProxyEntries>();
  std::vector<std::string> emitted;
  ProxyContext ctx;
  ctx.entries = entries;
  ctx.on_entry = [&](const ProxyEntry& e) { emitted.push_back(e.id); };
  // The 501 entries, with ids 0 to 500, are one more than the store keeps. New ones go to the
  // front and the oldest falls off the back, so the front ends as 500, the back as 1, and 0 is
  // gone.
  for (int i = 0; i < 501; ++i) {
    ProxyEntry e;
    e.id = std::to_string(i);
    record_proxy_entry(ctx, e);
  }
  // The lambda returns the deque by value, so the checks below work on a copy taken in one access.
  const auto kept = entries->read([](const std::deque<ProxyEntry>& d) { return d; });
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front().id, "500");
  EXPECT_EQ(kept.back().id, "1");
  EXPECT_EQ(emitted.size(), 501u);

  // An emitter that throws changes nothing for the caller.
  ctx.on_entry = [](const ProxyEntry&) { throw std::runtime_error("page gone"); };
  EXPECT_NO_THROW(record_proxy_entry(ctx, ProxyEntry{}));
}

TEST(ProxyHttp, PlainReplies) {
  // CR and LF are stripped from the reason, since they would end the status line early and start a
  // new field. Content-Length counts bytes, not characters: the accented letter takes two, which
  // makes 5.
  EXPECT_EQ(plain_reply(400, "Bad\r\nRequest", "caf\xC3\xA9"),
            "HTTP/1.1 400 BadRequest\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 5\r\n"
            "Connection: close\r\n"
            "\r\n"
            "caf\xC3\xA9");
  // In a name the colon goes along with NUL, CR and LF, because it would end the name early. A
  // value may keep its colon, as the first one on the line has already split the field.
  EXPECT_EQ(sanitise_header_name(std::string(" X-\0A:\r\nB ", 11)), "X-AB");
  EXPECT_EQ(sanitise_header_value(std::string("a\0b\rc\nd: e", 10)), "abcd: e");
}

// ---- end to end ---------------------------------------------------------------------

std::string reply_with(std::string_view head_fields, std::string_view body) {
  // head_fields must be empty or whole lines ended by CRLF, since they are pasted in before
  // Content-Length. The length comes from body, so this reply is complete; the tests of cut
  // replies write their own heads.
  return "HTTP/1.1 200 OK\r\n" + std::string(head_fields) + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

TEST(ProxyForward, AbsoluteTargetIsForwardedAndRecorded) {
  ScriptedUpstream upstream([](int fd, const std::string&) {
    send_all(fd, reply_with("Set-Cookie: s=1\r\nX-Up: yes\r\n", "hello"));
  });
  RunningProxy proxy;
  ASSERT_NE(proxy.port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(upstream.port()) + "/api/health?x=1";
  // The Host header names another host than the URL, so what the upstream receives tells which of
  // the two the proxy used.
  const std::string reply = one_exchange(proxy.port, "POST " + url + " HTTP/1.1\r\nHost: ignored.test\r\n"
                                                     "Proxy-Authorization: Basic c2VjcmV0\r\n"
                                                     "Proxy-Connection: keep-alive\r\n"
                                                     "Content-Length: 4\r\nUser-Agent: raw/1\r\n\r\nping");
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(head_value(reply, "set-cookie"), "s=1");
  EXPECT_EQ(head_value(reply, "content-length"), "5");
  EXPECT_EQ(head_value(reply, "connection"), "close");
  EXPECT_EQ(body_of(reply), "hello");

  const auto seen = upstream.requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string& sent = seen[0];
  // The upstream gets the target in origin form with its query, and a Host rebuilt from the URL
  // with its port.
  EXPECT_EQ(sent.substr(0, sent.find("\r\n")), "POST /api/health?x=1 HTTP/1.1");
  EXPECT_EQ(head_value(sent, "host"), "127.0.0.1:" + std::to_string(upstream.port()));
  EXPECT_EQ(head_value(sent, "proxy-authorization"), "(absent)");
  EXPECT_EQ(head_value(sent, "proxy-connection"), "(absent)");
  EXPECT_EQ(head_value(sent, "via"), "1.1 harbinet");
  EXPECT_EQ(head_value(sent, "user-agent"), "raw/1");
  EXPECT_EQ(body_of(sent), "ping");

  // Waits for the event, so the check does not depend on whether the proxy records before or after
  // the client has its last byte.
  const auto events = proxy.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  const ProxyEntry& e = events[0];
  EXPECT_EQ(e.method, "POST");
  EXPECT_EQ(e.url, url);
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.id.size(), 36u);
  EXPECT_EQ(e.requestBodyPreview, "ping");
  EXPECT_EQ(e.responseBodyPreview, "hello");
  EXPECT_EQ(e.sizeBytes, 5u);
  const KeyValueItem proxy_auth{"Proxy-Authorization", "[REDACTED]", true};
  EXPECT_NE(std::find(e.requestHeaders.begin(), e.requestHeaders.end(), proxy_auth), e.requestHeaders.end());
  const KeyValueItem cookie{"set-cookie", "[REDACTED]", true};
  EXPECT_NE(std::find(e.responseHeaders.begin(), e.responseHeaders.end(), cookie), e.responseHeaders.end());
  EXPECT_EQ(proxy.entries().size(), 1u);
}

TEST(ProxyForward, OriginFormUsesHost) {
  ScriptedUpstream upstream([](int fd, const std::string&) { send_all(fd, reply_with("", "origin")); });
  RunningProxy proxy;
  const std::string host = "127.0.0.1:" + std::to_string(upstream.port());
  const std::string reply = one_exchange(proxy.port, "GET /x HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  EXPECT_EQ(body_of(reply), "origin");
  const auto events = proxy.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].url, "http://" + host + "/x");
}

TEST(ProxyForward, BufferedUpToSixtyFourKiBStreamedBeyond) {
  for (const std::size_t size : {std::size_t{65536}, std::size_t{65537}, std::size_t{1} << 20}) {
    std::string body(size, '\0');
    // The letters change from byte to byte, so a lost or doubled piece can show up in the
    // comparison even where the total size is right.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
    ScriptedUpstream upstream([&](int fd, const std::string&) { send_all(fd, reply_with("", body)); });
    RunningProxy proxy;
    const std::string reply =
        one_exchange(proxy.port, "GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/f HTTP/1.1\r\n\r\n");
    // Up to the limit the proxy has the whole body before it writes its head and can state the
    // length. Past it the head goes out first, and the reply is chunked although the upstream
    // announced a length.
    if (size <= kProxyReplyBufferLimit) {
      EXPECT_EQ(head_value(reply, "content-length"), std::to_string(size));
      EXPECT_EQ(body_of(reply), body);
    } else {
      EXPECT_EQ(head_value(reply, "content-length"), "(absent)") << size;
      EXPECT_EQ(head_value(reply, "transfer-encoding"), "chunked") << size;
      bool complete = false;
      EXPECT_EQ(testing::dechunk(body_of(reply), complete), body) << size;
      EXPECT_TRUE(complete) << size;
    }
    const auto events = proxy.wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    // The size counts the whole body, also when it is streamed, while the preview keeps only its
    // first 8192 bytes.
    EXPECT_EQ(events[0].sizeBytes, size);
    EXPECT_EQ(events[0].responseBodyPreview, body.substr(0, 8192));
  }
}

TEST(ProxyForward, HttpTenClientGetsTheStreamUntilClose) {
  // 200000 bytes are over the buffer limit, so the reply is streamed. HTTP/1.0 has no chunked
  // coding, which leaves the close of the connection as the end mark.
  const std::string body(200000, 'q');
  ScriptedUpstream upstream([&](int fd, const std::string&) { send_all(fd, reply_with("", body)); });
  RunningProxy proxy;
  RawClient c;
  ASSERT_TRUE(c.connect(proxy.port));
  c.send("GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/f HTTP/1.0\r\n\r\n");
  const std::string reply = c.read_all();
  // Because the close marks the end of the body, it must be an orderly one; a reset would tell the
  // client that the body was cut.
  EXPECT_EQ(c.last_error, 0);
  EXPECT_EQ(head_value(reply, "transfer-encoding"), "(absent)");
  EXPECT_EQ(head_value(reply, "content-length"), "(absent)");
  EXPECT_EQ(body_of(reply), body);
}

TEST(ProxyForward, BodylessRepliesCarryNoLength) {
  ScriptedUpstream upstream([](int fd, const std::string& request) {
    if (request.rfind("HEAD", 0) == 0) {
      // The length in a reply to HEAD describes a body that is not sent, so the proxy must not
      // wait for these 1048576 bytes or record them as received.
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n");
    } else {
      send_all(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    }
  });
  RunningProxy proxy;
  const std::string base = "http://127.0.0.1:" + std::to_string(upstream.port());
  for (const std::string method : {"HEAD", "DELETE"}) {
    const std::string reply = one_exchange(proxy.port, method + " " + base + "/r HTTP/1.1\r\n\r\n");
    EXPECT_EQ(head_value(reply, "content-length"), "(absent)") << method;
    EXPECT_EQ(head_value(reply, "connection"), "close") << method;
    EXPECT_EQ(body_of(reply), "") << method;
  }
  const auto events = proxy.wait_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].status, 200);
  EXPECT_EQ(events[0].sizeBytes, 0u);
  EXPECT_EQ(events[1].status, 204);
}

TEST(ProxyForward, BodyFailingWhileBufferedBecomesTheBadGateway) {
  ScriptedUpstream upstream([](int fd, const std::string&) {
    // 1000 bytes are announced and 500 sent before the connection ends. Both are under the buffer
    // limit, so the client has been sent nothing yet, and the proxy can still answer 502 in place
    // of the 200 it received.
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(500, 'x'));
  });
  RunningProxy proxy;
  const std::string reply =
      one_exchange(proxy.port, "GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/cut HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.substr(0, 26), "HTTP/1.1 502 Bad Gateway\r\n");
  EXPECT_EQ(body_of(reply).rfind("Harbinet Proxy Upstream Error: ", 0), 0u) << reply;
  const auto events = proxy.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, 502);
  EXPECT_EQ(events[0].responseHeaders, (std::vector<KeyValueItem>{{"content-type", "text/plain", true}}));
}

TEST(ProxyForward, BodyFailingWhileStreamedNeverLooksComplete) {
  ScriptedUpstream upstream([](int fd, const std::string&) {
    // The 200000 bytes sent are past the buffer limit, so the 200 head is already out when the
    // upstream stops halfway. The status cannot be taken back; the proxy can only leave the reply
    // visibly unfinished.
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 400000\r\nConnection: close\r\n\r\n" + std::string(200000, 'y'));
  });
  RunningProxy proxy;
  const std::string target = "http://127.0.0.1:" + std::to_string(upstream.port()) + "/cut";
  {
    // HTTP/1.1: chunked, and the last chunk never comes.
    RawClient c;
    ASSERT_TRUE(c.connect(proxy.port));
    c.send("GET " + target + " HTTP/1.1\r\n\r\n");
    const std::string reply = c.read_all();
    EXPECT_EQ(head_value(reply, "transfer-encoding"), "chunked");
    bool complete = true;
    const std::string got = testing::dechunk(body_of(reply), complete);
    EXPECT_FALSE(complete);
    EXPECT_LE(got.size(), 200000u);
  }
  {
    // HTTP/1.0: delimited by the close, so the close is a reset.
    RawClient c;
    ASSERT_TRUE(c.connect(proxy.port));
    c.send("GET " + target + " HTTP/1.0\r\n\r\n");
    (void)c.read_all();
    // An orderly close would pass for the end of a whole HTTP/1.0 body. What was read before is
    // not checked, since a reset may discard data still under way.
    EXPECT_EQ(c.last_error, ECONNRESET);
  }
  const auto events = proxy.wait_events(2);
  ASSERT_EQ(events.size(), 2u);
  // A reply cut while streaming stays recorded under the status the client saw. Its size is what
  // went through before the cut, which is no fixed number.
  EXPECT_EQ(events[0].status, 200);
  EXPECT_GT(events[0].sizeBytes, 65536u);
}

TEST(ProxyForward, RefusedUpstreamIsABadGatewayEntry) {
  const std::uint16_t closed = testing::free_port();
  RunningProxy proxy;
  const std::string reply =
      one_exchange(proxy.port, "GET http://127.0.0.1:" + std::to_string(closed) + "/ HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.substr(0, 26), "HTTP/1.1 502 Bad Gateway\r\n");
  EXPECT_EQ(head_value(reply, "content-type"), "text/plain");
  const std::string message = body_of(reply);
  EXPECT_EQ(message.rfind("Harbinet Proxy Upstream Error: ", 0), 0u);
  EXPECT_EQ(head_value(reply, "content-length"), std::to_string(message.size()));
  const auto events = proxy.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, 502);
  EXPECT_EQ(events[0].responseBodyPreview, message);
  EXPECT_EQ(events[0].sizeBytes, message.size());
}

TEST(ProxyForward, RequestsNamingTheProxyItselfAreRefused) {
  RunningProxy proxy;
  const std::string self = "127.0.0.1:" + std::to_string(proxy.port);
  // The requests name the proxy in different ways: by URL, by the Host of an origin-form target,
  // as localhost, by Via alone and as a CONNECT target. example.test need not exist, as Via
  // decides.
  const std::vector<std::string> requests = {
      "GET http://" + self + "/ HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: " + self + "\r\n\r\n",   // a page's fetch() of the proxy itself
      "GET http://localhost:" + std::to_string(proxy.port) + "/ HTTP/1.1\r\n\r\n",
      "GET http://example.test/ HTTP/1.1\r\nVia: 1.1 harbinet\r\n\r\n",
      "CONNECT " + self + " HTTP/1.1\r\n\r\n",
  };
  for (const auto& r : requests) {
    const std::string reply = one_exchange(proxy.port, r);
    EXPECT_EQ(reply, plain_reply(508, "Loop Detected", kLoopDetectedText)) << r;
  }
  EXPECT_TRUE(proxy.events().empty());
}

TEST(ProxyForward, ExcludedHostsAreForwardedButNotRecorded) {
  ScriptedUpstream upstream([](int fd, const std::string&) { send_all(fd, reply_with("", "quiet")); });
  RunningProxy proxy;
  // The entry has no port and matches whichever port the upstream was given.
  proxy.set_exclude_hosts({"127.0.0.1"});
  const std::string reply =
      one_exchange(proxy.port, "GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/ HTTP/1.1\r\n\r\n");
  EXPECT_EQ(body_of(reply), "quiet");
  // A recorded exchange afterwards shows that the first one left nothing.
  proxy.set_exclude_hosts({});
  (void)one_exchange(proxy.port, "GET http://127.0.0.1:" + std::to_string(upstream.port()) + "/ HTTP/1.1\r\n\r\n");
  const auto events = proxy.wait_events(1);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(proxy.entries().size(), 1u);
}

TEST(ProxyForward, RejectionsOfTheHeadPhaseAreWrittenWhole) {
  RunningProxy proxy;
  struct Case {
    std::string request;
    std::string reply;
  };
  // These requests fail on their own form, so their targets need not lead anywhere. 4194305 is 4
  // MiB plus one and is refused on the header alone, with no body sent. nohost lacks the port that
  // CONNECT needs.
  const std::vector<Case> cases = {
      {"\r\n\r\n", plain_reply(400, "Bad Request", "Malformed HTTP request line.")},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", plain_reply(400, "Bad Request", "Invalid Content-Length header.")},
      {"POST / HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n",
       plain_reply(413, "Payload Too Large", "Request payload exceeds Harbinet 4 MiB proxy limit.")},
      {"CONNECT nohost HTTP/1.1\r\n\r\n", plain_reply(400, "Bad Request", "Invalid CONNECT host:port target.")},
  };
  for (const auto& c : cases) EXPECT_EQ(one_exchange(proxy.port, c.request), c.reply) << c.request;
  // A body cut short by the end of the stream is refused, not forwarded.
  RawClient c;
  ASSERT_TRUE(c.connect(proxy.port));
  c.send("POST http://127.0.0.1:9/ HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  // Closing only the sending side gives the proxy an end of stream after 3 of 10 bytes, while this
  // client can still read the reply.
  c.shutdown_write();
  EXPECT_EQ(c.read_all(), plain_reply(400, "Bad Request", "Unexpected EOF in request body."));
  EXPECT_TRUE(proxy.events().empty());
}

TEST(ProxyForward, TooLargeReplySurvivesAClientStillSending) {
  // The 413 goes out while the client is still sending its chunks. The
  // proxy keeps reading (and dropping) what follows for a while instead of
  // closing with input unread: that close resets the connection, the
  // client's next sends fail, and a client that reads only after sending
  // (or any Windows client) loses the reply.
  RunningProxy proxy;
  RawClient c;
  ASSERT_TRUE(c.connect(proxy.port));
  ASSERT_TRUE(c.send("POST http://127.0.0.1:9/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // The size is hexadecimal: 100000 is 1048576 bytes, so four chunks make exactly 4 MiB, which is
  // still allowed. The fifth size line passes the limit, and the 413 comes before any byte of that
  // chunk is sent.
  const std::string chunk = "100000\r\n" + std::string(0x100000, 'u') + "\r\n";
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(c.send(chunk));
  ASSERT_TRUE(c.send("100000\r\n"));
  const std::string want = plain_reply(413, "Payload Too Large", "Request payload exceeds Harbinet 4 MiB proxy limit.");
  // Reads as many bytes as the reply has and does not wait for the close, because the sends below
  // need the connection open.
  EXPECT_EQ(c.read_at_least(want.size()), want);
  // The rest of the body goes on after the reply has arrived.
  bool sent_all = true;
  const std::string piece(65536, 'v');
  // 16 pieces of 65536 bytes are the 1 MiB that the fifth chunk announced. The pauses give a reset
  // time to arrive, so that a later send would report it.
  for (int i = 0; i < 16 && sent_all; ++i) {
    sent_all = c.send(piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(sent_all);
  EXPECT_EQ(c.read_all(), "");
  EXPECT_EQ(c.last_error, 0);
}

}  // namespace
}  // namespace harbinet
