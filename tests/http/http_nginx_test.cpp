// The body cap and TLS against nginx on 127.0.0.1 (Debian's nginx-light,
// started by this suite with a configuration of its own in a temporary
// folder): bodies of exactly the cap and one byte more, a gzip body that
// inflates far past the cap, and a self-signed certificate.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>

#include <cstdlib>

#include "src/http/execute.h"
#include "tests/http/http_test_support.h"

namespace harbinet {
namespace {

using testing::run_awaitable;

// 20 * 1024 * 1024 bytes, or 20 MiB. The tests expect the engine to cut bodies at exactly this
// size, so the two values have to change together.
constexpr std::size_t kCap = 20971520;

// Repeats the 23 letters A to W: index 22 gives 'W', index 23 gives 'A' again. As 23 shares no
// factor with a power of two, a lost or doubled block of such a size shifts the letters and shows
// in a comparison (16384 % 23 is 8, for example).
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 23);
  return s;
}

// One nginx serves the whole suite, so its state is static and outlives the fixture object of a
// single test.
class Nginx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    const auto& d = dir_->path();
    std::filesystem::create_directories(d / "www");
    std::filesystem::create_directories(d / "gz");
    testing::write_file(d / "www" / "cap", pattern(kCap));
    testing::write_file(d / "www" / "over", pattern(kCap + 1));
    // 64 MiB of zeros, gzip-compressed to a few dozen KiB.
    const std::string gz = (d / "gz" / "bomb").string();
    const std::string make_bomb = "head -c 67108864 /dev/zero | gzip -c > '" + gz + "'";
    const std::string make_cert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                                  "-subj /CN=127.0.0.1 -keyout '" + (d / "key.pem").string() + "' -out '" +
                                  (d / "cert.pem").string() + "' > /dev/null 2>&1";
    // An early return leaves started_ false; the assertion in SetUp then fails each test of the
    // fixture before its body runs.
    if (std::system(make_bomb.c_str()) != 0 || std::system(make_cert.c_str()) != 0) return;

    // Both ports are chosen first because the configuration text below has to name them.
    port_ = testing::free_port();
    tls_port_ = testing::free_port();
    const std::string p = d.string();
    // Without daemon and master process, nginx stays the one process that server_ started. nginx
    // appends the whole request path to root, so /gz/bomb is read from the folder's gz/bomb. The
    // added Content-Encoding header is what tells the client to inflate that file.
    testing::write_file(d / "nginx.conf",
                        "daemon off;\n"
                        "master_process off;\n"
                        "worker_processes 1;\n"
                        "pid " + p + "/nginx.pid;\n"
                        "error_log " + p + "/error.log;\n"
                        "events { worker_connections 64; }\n"
                        "http {\n"
                        "  access_log off;\n"
                        "  client_body_temp_path " + p + "/tmp-body;\n"
                        "  proxy_temp_path " + p + "/tmp-proxy;\n"
                        "  fastcgi_temp_path " + p + "/tmp-fastcgi;\n"
                        "  uwsgi_temp_path " + p + "/tmp-uwsgi;\n"
                        "  scgi_temp_path " + p + "/tmp-scgi;\n"
                        "  default_type application/octet-stream;\n"
                        "  server {\n"
                        "    listen 127.0.0.1:" + std::to_string(port_) + ";\n"
                        "    root " + p + "/www;\n"
                        "    location /gz/ { root " + p + "; add_header Content-Encoding gzip; }\n"
                        "  }\n"
                        "  server {\n"
                        "    listen 127.0.0.1:" + std::to_string(tls_port_) + " ssl;\n"
                        "    ssl_certificate " + p + "/cert.pem;\n"
                        "    ssl_certificate_key " + p + "/key.pem;\n"
                        "    root " + p + "/www;\n"
                        "  }\n"
                        "}\n");
    server_ = new testing::ServerProcess();
    // start is given only the plain port, so the TLS port is probed separately; started_ becomes
    // true only when both succeed.
    started_ = server_->start({"/usr/sbin/nginx", "-p", p, "-c", p + "/nginx.conf", "-e", p + "/error.log"}, port_,
                              d / "nginx.out") &&
               testing::port_accepts(tls_port_);
  }
  static void TearDownTestSuite() {
    // The server goes before the folder that holds its configuration, log and pages.
    delete server_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(started_) << "nginx did not start (nginx-light, openssl, gzip installed?)"; }

  static AppResult<HttpResponseData> get(const std::string& url) {
    HttpRequestSpec s;
    s.method = "GET";
    s.url = url;
    s.timeoutMs = 120000;
    return run_awaitable(execute_request(s, {}));
  }
  static std::string http(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::ServerProcess* server_ = nullptr;
  static inline std::uint16_t port_ = 0;
  static inline std::uint16_t tls_port_ = 0;
  static inline bool started_ = false;
};

TEST_F(Nginx, BodyOfExactlyTheCapIsWhole) {
  auto r = get(http("/cap"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  // Reaching the cap is not truncation: the flag is set only when bytes were left out.
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->sizeBytes, kCap);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 20 MiB.
  EXPECT_TRUE(r->body == pattern(kCap));
}

TEST_F(Nginx, OneByteMoreIsCutAtTheCap) {
  auto r = get(http("/over"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->truncated);
  // The size stops at the cap as well: 20971520, not the 20971521 bytes of the file.
  EXPECT_EQ(r->sizeBytes, kCap);
  EXPECT_TRUE(r->body == pattern(kCap));
}

// Run in a process of its own by the test below, so that its peak memory
// is its own.
TEST(NginxChild, FetchInflatingBody) {
  const char* url = std::getenv("HARBINET_TEST_BOMB_URL");
  // In an ordinary run of the whole binary the variable is not set, and this test skips itself.
  if (url == nullptr) GTEST_SKIP() << "run by Nginx.InflatingBodyStopsAtTheCapWithBoundedMemory";
  HttpRequestSpec s;
  s.method = "GET";
  s.url = url;
  s.timeoutMs = 120000;
  auto r = run_awaitable(execute_request(s, {}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->sizeBytes, kCap);
  EXPECT_EQ(r->body.size(), kCap);
  EXPECT_TRUE(std::all_of(r->body.begin(), r->body.end(), [](char c) { return c == '\0'; }));
}

TEST_F(Nginx, InflatingBodyStopsAtTheCapWithBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory makes the peak meaningless";
#endif
  const std::string url = http("/gz/bomb");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HARBINET_TEST_BOMB_URL", url.c_str(), 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ::execl(self.c_str(), self.c_str(), "--gtest_filter=NginxChild.FetchInflatingBody", static_cast<char*>(nullptr));
    // Reached only when execl fails. _Exit leaves without running exit handlers or static
    // destructors copied from the parent, and 127 fails the exit status check below.
    std::_Exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, so other children of the test process, such as
  // nginx, do not count.
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // The child is a full gtest run of one test, so a failed expectation in it arrives here as a
  // non-zero status.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The body inflates to 64 MiB; holding all of it would put the peak past
  // 64 MiB plus the process itself. Capped, it stays near 50 MiB.
  EXPECT_LT(usage.ru_maxrss, 72 * 1024) << "peak RSS of the fetching process, KiB";
}

TEST_F(Nginx, SelfSignedCertificateIsRefused) {
  // The TLS server has the same www root, so /cap exists there too: a client that accepted the
  // certificate would get an answer and r.ok() would hold.
  auto r = get("https://127.0.0.1:" + std::to_string(tls_port_) + "/cap");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Http);
  EXPECT_FALSE(r.error().message.empty());
}

}  // namespace
}  // namespace harbinet
