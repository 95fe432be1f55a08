// Single sends against httpbin on 127.0.0.1 (Debian's python3-httpbin, run
// by this suite): redirects, content decoding, reason phrases, the time-out
// clamp, default headers, what is sent for each body mode, masking.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/http/execute.h"
#include "tests/http/http_test_support.h"

namespace harbinet {
namespace {

using testing::run_awaitable;

// One server process serves the whole suite, and its port and start result live in static members.
// A test makes a spec with request(), then uses send() for the raw result or echoed() for the JSON
// in which httpbin reports what it received.
class Httpbin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    server_ = new testing::ServerProcess();
    port_ = testing::free_port();
    // The result is only stored here; SetUp() checks it before each test. The port is passed
    // twice, once for httpbin to listen on and once to ServerProcess.
    started_ = server_->start({"/usr/bin/python3", "-m", "httpbin.core", "--host", "127.0.0.1", "--port",
                               std::to_string(port_)},
                              port_, dir_->path() / "httpbin.log");
  }
  static void TearDownTestSuite() {
    // The server goes before the directory, because its log file lies in there.
    delete server_;
    delete dir_;
  }
  // A fatal failure in SetUp makes gtest skip the test body, so without a server each test fails
  // with this hint and sends nothing.
  void SetUp() override { ASSERT_TRUE(started_) << "httpbin did not start (python3-httpbin installed?)"; }

  static std::string base() { return "http://127.0.0.1:" + std::to_string(port_); }

  // The path is appended as it stands and needs its leading slash.
  static HttpRequestSpec request(std::string method, const std::string& path) {
    HttpRequestSpec s;
    s.method = std::move(method);
    s.url = base() + path;
    return s;
  }

  // Runs the coroutine to its end and hands back the result, so tests can stay ordinary functions.
  static AppResult<HttpResponseData> send(const HttpRequestSpec& s, const std::vector<EnvVariable>& vars = {}) {
    return run_awaitable(execute_request(s, vars));
  }

  // The JSON that httpbin echoes.
  static nlohmann::json echoed(const HttpRequestSpec& s) {
    auto r = send(s);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    // A failed send is already recorded above; the null JSON returned here still lets the caller
    // look up keys without a crash.
    if (!r.ok()) return {};
    EXPECT_EQ(r->status, 200) << r->body;
    // The last argument turns parse exceptions off: a body that is not JSON yields a discarded
    // value.
    return nlohmann::json::parse(r->body, nullptr, false);
  }

  // Static because gtest makes a new fixture object for each test, while these must last for the
  // whole suite.
  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::ServerProcess* server_ = nullptr;
  static inline std::uint16_t port_ = 0;
  static inline bool started_ = false;
};

TEST_F(Httpbin, TenRedirectsAreFollowedEleventhIsAnError) {
  // /redirect/n takes n hops and ends at /get, so 10 is the longest chain accepted and 11 the
  // first refused.
  auto ten = send(request("GET", "/redirect/10"));
  ASSERT_TRUE(ten.ok()) << ten.error().message;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->finalUrl, base() + "/get");

  auto eleven = send(request("GET", "/redirect/11"));
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error().kind, ErrorKind::Http);
  EXPECT_NE(eleven.error().message.find("redirects"), std::string::npos) << eleven.error().message;
}

TEST_F(Httpbin, NoFollowAnswersTheRedirectItself) {
  auto s = request("GET", "/redirect/1");
  s.followRedirects = false;
  auto r = send(s);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->statusText, "Found");
  // With following switched off, a 302 is an ordinary successful result, and the final URL is
  // still the one requested.
  EXPECT_EQ(r->finalUrl, base() + "/redirect/1");
}

TEST_F(Httpbin, ResolvedFinalUrlAfterRedirect) {
  auto s = request("GET", "");
  // Replaces the whole URL built by request(), so the host comes from the variable alone. The
  // final URL must then show the real address, not the placeholder.
  s.url = "{{baseUrl}}/redirect/1";
  auto r = send(s, {{"baseUrl", base(), false, true}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->finalUrl, base() + "/get");
}

TEST_F(Httpbin, CompressedBodiesAreDecoded) {
  for (const std::string coding : {"gzip", "deflate", "brotli"}) {
    auto r = send(request("GET", "/" + coding));
    ASSERT_TRUE(r.ok()) << coding << ": " << r.error().message;
    auto doc = nlohmann::json::parse(r->body, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << coding << ": " << r->body.substr(0, 80);
    // The flag in httpbin's answer is not always spelled like the path: /gzip reports "gzipped",
    // /deflate "deflated" and /brotli "brotli".
    const std::string flag = coding == "gzip" ? "gzipped" : coding == "deflate" ? "deflated" : "brotli";
    EXPECT_EQ(doc.value(flag, false), true) << coding;
    // The size counts the decoded body, not the compressed bytes that were transferred.
    EXPECT_EQ(r->sizeBytes, r->body.size());
  }
}

TEST_F(Httpbin, StatusTextComesFromTheCode) {
  auto unknown = send(request("GET", "/status/299"));
  ASSERT_TRUE(unknown.ok()) << unknown.error().message;
  EXPECT_EQ(unknown->status, 299);
  EXPECT_EQ(unknown->statusText, "");

  auto missing = send(request("GET", "/status/404"));
  ASSERT_TRUE(missing.ok()) << missing.error().message;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->statusText, "Not Found");
}

TEST_F(Httpbin, ShortTimeoutIsRaisedToHalfASecond) {
  auto s = request("GET", "/delay/3");
  // 100 ms is raised to 500, still far below the 3 s delay, so the request has to time out. A wait
  // under 500 ms would mean that the given value was used unchanged.
  s.timeoutMs = 100;
  const auto start = std::chrono::steady_clock::now();
  auto r = send(s);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Http);
  EXPECT_GE(waited, std::chrono::milliseconds(500));
}

TEST_F(Httpbin, DefaultUserAgentAndAcceptOnlyWhenAbsent) {
  auto plain = echoed(request("GET", "/headers"))["headers"];
  EXPECT_EQ(plain["User-Agent"], "Harbinet/0.2.1");
  EXPECT_EQ(plain["Accept"], "*/*");
  // Only the presence of this field is checked, as its value depends on the codings the client
  // offers.
  EXPECT_TRUE(plain.contains("Accept-Encoding"));

  auto s = request("GET", "/headers");
  // Each of these takes the place of the client's own value. Lookups use capitals like
  // "User-Agent" because httpbin echoes names that way, although built requests hold them in lower
  // case.
  s.headers = {{"User-Agent", "mine/1", true}, {"Accept", "application/json", true},
               {"Accept-Encoding", "identity", true}};
  auto own = echoed(s)["headers"];
  EXPECT_EQ(own["User-Agent"], "mine/1");
  EXPECT_EQ(own["Accept"], "application/json");
  EXPECT_EQ(own["Accept-Encoding"], "identity");
}

TEST_F(Httpbin, WhatIsSentForEachBody) {
  // Raw without a type: no Content-Type at all (libcurl would call it a form).
  auto raw = request("POST", "/anything");
  raw.body.value = BodyRaw{"plain bytes", ""};
  auto raw_echo = echoed(raw);
  EXPECT_EQ(raw_echo["data"], "plain bytes");
  EXPECT_FALSE(raw_echo["headers"].contains("Content-Type")) << raw_echo["headers"].dump();

  auto json = request("PUT", "/anything");
  json.body.value = BodyJson{R"({"a":1})"};
  auto json_echo = echoed(json);
  EXPECT_EQ(json_echo["method"], "PUT");
  // A braced list of pairs that start with a string becomes a JSON object, so this is {"a": 1} and
  // not an array.
  EXPECT_EQ(json_echo["json"], nlohmann::json({{"a", 1}}));
  EXPECT_EQ(json_echo["headers"]["Content-Type"], "application/json");

  auto form = request("POST", "/anything");
  // The value holds a space and "&", so it survives only if it is encoded on sending. The
  // comparison with the whole form also shows that the disabled pair was left out.
  form.body.value = BodyForm{{{"name", "a b&c", true}, {"off", "x", false}}};
  auto form_echo = echoed(form);
  EXPECT_EQ(form_echo["form"], nlohmann::json({{"name", "a b&c"}}));

  // A body over 1 MiB goes without "Expect: 100-continue"; a Content-Length
  // of the user's own does not replace the real one.
  auto big = request("POST", "/anything");
  big.body.value = BodyRaw{std::string(1500000, 'x'), "text/plain"};
  big.headers = {{"Content-Length", "3", true}};
  auto big_echo = echoed(big);
  EXPECT_FALSE(big_echo["headers"].contains("Expect"));
  // Had the user's length of 3 been sent, the server would have read three bytes and not 1500000.
  EXPECT_EQ(big_echo["data"].get<std::string>().size(), 1500000u);

  // An empty header value is sent as an empty field; POST without a body
  // says Content-Length: 0.
  auto empty = request("POST", "/anything");
  empty.headers = {{"X-Empty", "", true}};
  auto empty_echo = echoed(empty);
  EXPECT_EQ(empty_echo["headers"]["X-Empty"], "");
  EXPECT_EQ(empty_echo["headers"]["Content-Length"], "0");

  // An answer to HEAD has no body even if its headers announce a length, so the client must finish
  // without waiting for one.
  auto head = send(request("HEAD", "/get"));
  ASSERT_TRUE(head.ok()) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->sizeBytes, 0u);
}

TEST_F(Httpbin, RedirectsRewriteMethodAndDropCredentialsAcrossHosts) {
  // A 303 turns the POST into a GET, and the body and its Content-Type must go with it. The 307
  // below keeps both method and body.
  auto see_other = request("POST", "/redirect-to?url=%2Fanything&status_code=303");
  see_other.body.value = BodyJson{R"({"a":1})"};
  auto got = echoed(see_other);
  EXPECT_EQ(got["method"], "GET");
  EXPECT_EQ(got["data"], "");
  EXPECT_FALSE(got["headers"].contains("Content-Type"));

  auto temporary = request("POST", "/redirect-to?url=%2Fanything&status_code=307");
  temporary.body.value = BodyJson{R"({"a":1})"};
  got = echoed(temporary);
  EXPECT_EQ(got["method"], "POST");
  EXPECT_EQ(got["data"], R"({"a":1})");

  auto same_host = request("GET", "/redirect-to?url=%2Fheaders");
  same_host.auth.value = AuthBearer{"tok"};
  EXPECT_EQ(echoed(same_host)["headers"]["Authorization"], "Bearer tok");

  auto other_host = request("GET", "/redirect-to?url=http%3A%2F%2Flocalhost%3A" + std::to_string(port_) + "%2Fheaders");
  other_host.auth.value = AuthBearer{"tok"};
  other_host.headers = {{"Cookie", "c=1", true}, {"X-Kept", "1", true}};
  auto headers = echoed(other_host)["headers"];
  EXPECT_FALSE(headers.contains("Authorization"));
  EXPECT_FALSE(headers.contains("Cookie"));
  EXPECT_EQ(headers["X-Kept"], "1");
}

TEST_F(Httpbin, RedirectToAnotherSchemeIsRefused) {
  auto r = send(request("GET", "/redirect-to?url=file%3A%2F%2F%2Fetc%2Fpasswd"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Http);
}

TEST_F(Httpbin, SetCookieIsMaskedButRulesSeeIt) {
  auto s = request("GET", "/response-headers?Set-Cookie=a%3D1");
  // Rules are evaluated on the real headers, while what is reported back is masked: the assertion
  // passes, yet its "actual" text is the mask. The extractor is the exception and returns the real
  // value, "a=1".
  s.assertions = {{"a1", AssertionKind::HeaderExists, "set-cookie", "", true},
                  {"a2", AssertionKind::StatusEquals, "", "200", true}};
  s.extractors = {{"e1", true, "cookie", ExtractorSource::Header, "set-cookie", "cookie", true}};
  auto r = send(s);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // Without this flag the loop would pass even if the header were missing altogether.
  bool found = false;
  for (const auto& h : r->headers) {
    if (h.key == "set-cookie") {
      found = true;
      EXPECT_EQ(h.value, "[REDACTED]");
    }
  }
  EXPECT_TRUE(found);
  ASSERT_EQ(r->assertions.size(), 2u);
  EXPECT_TRUE(r->assertions[0].passed);
  EXPECT_EQ(r->assertions[0].actual, "[REDACTED]");
  EXPECT_TRUE(r->assertions[1].passed);
  // ASSERT is needed for the count, since the next line indexes the list and must not run on an
  // empty one.
  ASSERT_EQ(r->extractedVars.size(), 1u);
  EXPECT_EQ(r->extractedVars[0].value, "a=1");  // never masked here
}

TEST_F(Httpbin, JsonRulesReadTheBody) {
  // httpbin decodes each plus sign in the query to a space and returns the pairs under "args",
  // where both rules look.
  auto s = request("GET", "/get?title=Sample+Slide+Show&author=Yours+Truly");
  // The assertion's path has no "$." in front while the extractor's has; both forms reach into the
  // same "args" object.
  s.assertions = {{"a1", AssertionKind::JsonFieldEquals, "args.author", "Yours Truly", true}};
  s.extractors = {{"e1", true, "title", ExtractorSource::JsonPath, "$.args.title", "title", false}};
  auto r = send(s);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->contentType, "application/json");
  ASSERT_EQ(r->assertions.size(), 1u);
  EXPECT_TRUE(r->assertions[0].passed) << r->assertions[0].actual;
  ASSERT_EQ(r->extractedVars.size(), 1u);
  EXPECT_EQ(r->extractedVars[0].value, "Sample Slide Show");
}

}  // namespace
}  // namespace harbinet
