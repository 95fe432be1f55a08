// Check, download and install against a local HTTP server on 127.0.0.1,
// with keys and signatures made by Debian's minisign.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/updater/updater.h"
#include "tests/updater/updater_support.h"

namespace {

using namespace harbinet::updater;
using harbinet::ErrorKind;
using harbinet::testing::run_awaitable;
using harbinet::testing::write_file;
using namespace harbinet::updater_testing;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Records the progress reports in order. The callback captures the address of this object, so the
// object must stay in place and outlive the download; the tests keep it on the stack while
// run_awaitable runs.
struct Progress {
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
  DownloadProgress callback() {
    return [this](std::uint64_t done, std::optional<std::uint64_t> total) { calls.emplace_back(done, total); };
  }
};

// Adds request and release builders to the release-site fixture. Tests write a manifest into www_,
// run the updater against the local server, then look at app_ for the result and at the request
// log for what was asked.
class UpdateFlowTest : public ReleaseSiteTest {
 protected:
  // The 0750 mode given here is the one the installed file is later expected to have kept.
  UpdateFlowTest() : ReleaseSiteTest(20000, fs::perms(0750)) {}

  // The JSON is joined from text without escaping, so version and file must not contain quotes or
  // backslashes. The signature is a file of several lines; base64 turns it into characters that
  // can stand in a JSON string.
  std::string manifest(const std::string& version, const std::string& file, const std::string& signature) const {
    return R"({"version":")" + version + R"(","notes":"Faster proxy","pub_date":"2025-01-31T12:00:00Z",)" +
           R"("platforms":{"linux-x86_64":{"url":")" + url("/" + file) + R"(","signature":")" +
           base64_of(signature) + R"("}}})";
  }

  // Platform and running version keep their defaults, linux-x86_64 and 0.2.1, which is why
  // manifests made here offer 0.3.0 under that platform.
  UpdaterSettings settings(const std::string& manifest_path = "/latest.json") const {
    UpdaterSettings s;
    s.endpoint = url(manifest_path);
    s.public_key = base64_of(ours_.public_text);
    s.install_target = app_ / "harbinet";
    return s;
  }

  // Builds the offer directly, without a manifest check. The slash is added here, so file is
  // passed without one; it may hold folders or a query.
  UpdateInfo release(const std::string& file, const std::string& signature) const {
    return UpdateInfo{"0.3.0", "", std::nullopt, url("/" + file), base64_of(signature)};
  }

  // Returns one entry per line of the server's log. Tests delete the log before a step to count
  // that step's requests, and an absent log then counts as no requests.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(www_ / "requests.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

TEST_F(UpdateFlowTest, CheckOffersOnlyANewerRelease) {
  write_file(www_ / "latest.json", manifest("0.3.0", "harbinet-0.3.0", signature_));
  struct Case {
    const char* current;
    bool offered;
  };
  // The manifest offers 0.3.0. A running 0.3.0-rc.2 is older than that, 0.3.0+local is equal
  // because build metadata has no rank, and 0.10.0 is newer because 10 is compared with 3 as a
  // number.
  for (const Case& c : {Case{"0.2.1", true}, Case{"0.3.0-rc.2", true}, Case{"0.3.0", false},
                        Case{"0.3.0+local", false}, Case{"0.10.0", false}}) {
    UpdaterSettings s = settings();
    s.current_version = c.current;
    auto found = run_awaitable(check_for_update(s));
    ASSERT_TRUE(found) << c.current << ": " << found.error().message;
    // The result has two layers: the outer one says whether the check worked, the inner optional
    // whether there is something to offer. Having no newer release is a success with an empty
    // optional.
    ASSERT_EQ(found->has_value(), c.offered) << c.current;
    if (c.offered) {
      // The signature is handed on exactly as the manifest has it, still in base64.
      EXPECT_EQ(found->value(),
                (UpdateInfo{"0.3.0", "Faster proxy", "2025-01-31T12:00:00Z", url("/harbinet-0.3.0"),
                            base64_of(signature_)}));
    }
  }
}

TEST_F(UpdateFlowTest, CheckFailuresAreReported) {
  // The text stops in the middle of the URL entry, as a cut-off transfer would.
  write_file(www_ / "broken.json", R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":)");
  write_file(www_ / "other-platform.json",
             R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://h/x","signature":"s"}}})");
  struct Case {
    const char* path;
    ErrorKind kind;
    const char* reason;
  };
  // The first two rows fail on the content of a good HTTP reply and give InvalidInput; the last
  // two fail on the status and give Http.
  const Case cases[] = {
      {"/broken.json", ErrorKind::InvalidInput, "the update manifest is malformed: it is not JSON"},
      {"/other-platform.json", ErrorKind::InvalidInput, "no release for platform \"linux-x86_64\""},
      {"/missing.json", ErrorKind::Http, "the server answered HTTP 404 Not Found"},
      {"/status/500", ErrorKind::Http, "the server answered HTTP 500"},
  };
  for (const Case& c : cases) {
    auto found = run_awaitable(check_for_update(settings(c.path)));
    ASSERT_FALSE(found) << c.path;
    EXPECT_EQ(found.error().kind, c.kind) << c.path;
    EXPECT_TRUE(contains(found.error().message, c.reason)) << c.path << ": " << found.error().message;
  }
  // 204: the server has nothing to offer.
  auto none = run_awaitable(check_for_update(settings("/status/204")));
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->has_value());
  // A closed port.
  UpdaterSettings closed = settings();
  // free_port supplies a port number for which no server is started here, so the connection itself
  // fails instead of getting an HTTP status.
  closed.endpoint = "http://127.0.0.1:" + std::to_string(harbinet::testing::free_port()) + "/latest.json";
  auto failed = run_awaitable(check_for_update(closed));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(contains(failed.error().message, "the update check failed")) << failed.error().message;
  expect_nothing_installed();
}

TEST_F(UpdateFlowTest, GoodUpdateIsDownloadedWithProgressAndInstalled) {
  write_file(www_ / "latest.json", manifest("0.3.0", "harbinet-0.3.0", signature_));
  const UpdaterSettings s = settings();
  auto found = run_awaitable(check_for_update(s));
  // The && matters: has_value() is not reached when the check itself failed.
  ASSERT_TRUE(found && found->has_value());

  Progress progress;
  // The offer goes in exactly as the check returned it, so this covers the handover from manifest
  // to download as well.
  auto installed = run_awaitable(download_and_install(s, found->value(), progress.callback()));
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(installed.value(), fs::canonical(app_ / "harbinet"));
  EXPECT_EQ(read_file(app_ / "harbinet"), payload_);
  EXPECT_EQ(listing(app_), std::vector<std::string>{"harbinet"});  // no temporary file left
  struct stat st {};
  ASSERT_EQ(::stat((app_ / "harbinet").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);

  // Started with the total, then growing counts up to the whole file.
  ASSERT_GE(progress.calls.size(), 2u);
  EXPECT_EQ(progress.calls.front().first, 0u);
  for (std::size_t i = 0; i < progress.calls.size(); ++i) {
    // The total is known from the first report on and must not change during the download.
    EXPECT_EQ(progress.calls[i].second, std::optional<std::uint64_t>(payload_.size()));
    if (i > 0) {
      // Growth is strict, so a repeated count fails. The first report has no predecessor and is
      // skipped.
      EXPECT_GT(progress.calls[i].first, progress.calls[i - 1].first);
    }
  }
  EXPECT_EQ(progress.calls.back().first, payload_.size());
}

TEST_F(UpdateFlowTest, DownloadWithoutALengthReportsAnUnknownTotal) {
  // Signing in the legacy format takes that format through download and install too, not just
  // through verify_update.
  const std::string legacy = sign_file(ours_, www_ / "harbinet-0.3.0", "-l");
  Progress progress;
  auto installed =
      run_awaitable(download_and_install(settings(), release("chunked/harbinet-0.3.0", legacy), progress.callback()));
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(read_file(app_ / "harbinet"), payload_);
  // The server's /chunked/ path sends no length, so the total stays empty in each report while the
  // byte count still reaches the payload's size. The last URL segment is unchanged and still fits
  // the signed file name.
  ASSERT_GE(progress.calls.size(), 2u);
  for (const auto& [done, total] : progress.calls) {
    EXPECT_FALSE(total) << done;
  }
  EXPECT_EQ(progress.calls.back().first, payload_.size());
}

TEST_F(UpdateFlowTest, RefusedUpdatesWriteNothing) {
  const std::string tc = line_of(signature_, 2);
  struct Case {
    const char* name;
    // Changes one thing in settings and release that would otherwise install, so the refusal can
    // be traced to that change.
    std::function<void(UpdaterSettings&, UpdateInfo&)> change;
    const char* reason;
    bool downloads;  // whether the refusal comes after the download
  };
  // The downloads flag fixes when a refusal is made. Key problems, an unreadable signature and a
  // forbidden URL need no file and must stop the update before a request is sent; a wrong file or
  // trusted comment shows after the download. The "-tampered" URL also changes the file name, yet
  // the row expects the signature message, so the file's signature is judged before the name.
  const Case cases[] = {
      {"tampered download", [](UpdaterSettings&, UpdateInfo& u) { u.url += "-tampered"; },
       "the update signature does not match the downloaded file; the update was not installed", true},
      {"wrong key", [this](UpdaterSettings& s, UpdateInfo&) { s.public_key = base64_of(other_.public_text); },
       "was signed with key", false},
      {"missing key", [](UpdaterSettings& s, UpdateInfo&) { s.public_key.clear(); },
       "no updater public key is configured: the update cannot be verified and was not installed", false},
      {"unreadable key", [](UpdaterSettings& s, UpdateInfo&) { s.public_key = "not a key"; },
       "not a minisign public key", false},
      {"trusted comment tampered",
       [&](UpdaterSettings&, UpdateInfo& u) {
         // The global signature on the next line is left as it was, so it no longer covers the
         // lengthened comment.
         u.signature = base64_of(replace_line(signature_, 2, tc + " file:harbinet-9.9.9"));
       },
       "trusted comment does not match its global signature", true},
      {"malformed signature", [](UpdaterSettings&, UpdateInfo& u) { u.signature = "bm90IGEgc2lnbmF0dXJl"; },
       "not a minisign signature", false},
      {"download missing", [](UpdaterSettings&, UpdateInfo& u) { u.url += "-gone"; },
       "the update download failed: the server answered HTTP 404", true},
      // 0.0.0.0 reaches this machine but is no loopback address: refused
      // before any request (the server would log one).
      {"plain http to another host",
       [this](UpdaterSettings&, UpdateInfo& u) {
         u.url = "http://0.0.0.0:" + std::to_string(port_) + "/harbinet-0.3.0";
       },
       "must use https", false},
  };
  for (const Case& c : cases) {
    // The log is cleared for each row; otherwise requests of an earlier row would be counted for
    // this one.
    fs::remove(www_ / "requests.log");
    UpdaterSettings s = settings();
    UpdateInfo u = release("harbinet-0.3.0", signature_);
    c.change(s, u);
    Progress progress;
    auto installed = run_awaitable(download_and_install(s, u, progress.callback()));
    ASSERT_FALSE(installed) << c.name;
    EXPECT_TRUE(contains(installed.error().message, c.reason)) << c.name << ": " << installed.error().message;
    // Non-empty must equal the flag, so both an unexpected request and a missing one fail.
    EXPECT_EQ(!requests().empty(), c.downloads) << c.name;
    expect_nothing_installed();
  }
}

// The release site's files by another origin: a second server on another
// port of 127.0.0.1 (same folder), and the first one named "localhost".
class UpdateRedirectTest : public UpdateFlowTest {
 protected:
  void SetUp() override {
    UpdateFlowTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this line the
    // mirror would be started on a half-built fixture.
    if (HasFatalFailure()) return;
    mirror_port_ = harbinet::testing::free_port();
    // The mirror serves the same folder, so the redirect's target does exist there and a refusal
    // cannot be put down to a missing file.
    ASSERT_TRUE(mirror_.start({"/usr/bin/python3", HARBINET_SOURCE_DIR "/tests/updater/update_server.py",
                               std::to_string(mirror_port_), www_.string()},
                              mirror_port_, dir_.path() / "mirror.log"))
        << read_file(dir_.path() / "mirror.log");
  }

  // A path of the release site that answers 302 to `to`; its last segment
  // is `name`.
  std::string redirect(const std::string& name, const std::string& to) const {
    std::string encoded;
    // The character is unsigned because std::isalnum is undefined for negative values other than
    // EOF, and a negative value would also give a wrong index into kHex.
    for (unsigned char c : to) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      // Everything else is percent-encoded so that the target survives as one query value. For ':'
      // (0x3A) the high half is 3 and the low half is 10, which gives "%3A".
      if (std::isalnum(c) || c == '/' || c == '.' || c == '-') {
        encoded += static_cast<char>(c);
      } else {
        encoded += '%';
        encoded += kHex[c >> 4];
        encoded += kHex[c & 15];
      }
    }
    // The name is kept as the last path segment because the updater compares the signed comment
    // with the file name in the URL; the query is not part of that name.
    return "/redirect/" + name + "?to=" + encoded;
  }

  // Where the files are, as seen from other origins.
  std::vector<std::pair<std::string, std::string>> other_origins() const {
    return {{"another port", "http://127.0.0.1:" + std::to_string(mirror_port_)},
            {"another host name", "http://localhost:" + std::to_string(port_)},
            {"another loopback address", "http://127.0.0.2:" + std::to_string(port_)}};
  }

  std::uint16_t mirror_port_ = 0;
  harbinet::testing::ServerProcess mirror_;
};

TEST_F(UpdateRedirectTest, ManifestRedirectsStayOnHttpsOrTheSameOrigin) {
  write_file(www_ / "latest.json", manifest("0.3.0", "harbinet-0.3.0", signature_));
  for (const auto& [name, origin] : other_origins()) {
    fs::remove(www_ / "requests.log");
    auto found = run_awaitable(check_for_update(settings(redirect("latest.json", origin + "/latest.json"))));
    ASSERT_FALSE(found) << name;
    EXPECT_EQ(found.error().kind, ErrorKind::InvalidUrl) << name;
    // The message must quote the full resolved target, which tells the user where the server tried
    // to lead.
    EXPECT_TRUE(contains(found.error().message, "the update manifest was redirected to \"" + origin +
                                                    "/latest.json\": a redirect must lead to https"))
        << name << ": " << found.error().message;
    // Only the redirect itself was asked for.
    EXPECT_EQ(requests().size(), 1u) << name;
  }
  // A redirect within the origin is followed.
  auto found = run_awaitable(check_for_update(settings(redirect("latest.json", "/latest.json"))));
  // The target "/latest.json" has no host, so it resolves to the origin already in use and passes
  // the rule.
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(found->value().version, "0.3.0");
  // A loop ends.
  auto looped = run_awaitable(check_for_update(settings("/loop")));
  // /loop keeps redirecting within its own origin, so the origin rule does not end it; the limit
  // of 10 redirects does.
  ASSERT_FALSE(looped);
  EXPECT_TRUE(contains(looped.error().message, "the update manifest was redirected more than 10 times"))
      << looped.error().message;
}

TEST_F(UpdateRedirectTest, DownloadRedirectsStayOnHttpsOrTheSameOrigin) {
  for (const auto& [name, origin] : other_origins()) {
    fs::remove(www_ / "requests.log");
    Progress progress;
    // redirect() returns a path with a leading slash and release() adds one of its own, so
    // substr(1) removes the first to avoid "//redirect/...".
    auto installed = run_awaitable(download_and_install(
        settings(), release(redirect("harbinet-0.3.0", origin + "/harbinet-0.3.0").substr(1), signature_),
        progress.callback()));
    ASSERT_FALSE(installed) << name;
    EXPECT_TRUE(contains(installed.error().message, "the update download was redirected to \"" + origin +
                                                        "/harbinet-0.3.0\": a redirect must lead to https"))
        << name << ": " << installed.error().message;
    // One request means that the redirect was answered and its target was not fetched through this
    // log.
    EXPECT_EQ(requests().size(), 1u) << name;
    expect_nothing_installed();
  }
  Progress progress;
  auto installed = run_awaitable(download_and_install(
      settings(), release(redirect("harbinet-0.3.0", "/harbinet-0.3.0").substr(1), signature_), progress.callback()));
  // Both the redirecting URL and its target end in harbinet-0.3.0, so the signed file name fits
  // either of them.
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(read_file(app_ / "harbinet"), payload_);
}

TEST_F(UpdateFlowTest, SignatureMustNameTheOfferedReleaseAndItMustBeNewer) {
  // Genuine signatures of our key, for other releases than the one offered.
  harbinet::testing::write_file(www_ / "harbinet-0.2.0", payload_);
  // Both files hold the good payload, so the file signature is valid in these cases and the
  // refusal has to come from the comment or the version.
  harbinet::testing::write_file(www_ / "harbinet-9.9.9", payload_);
  const std::string old_release = sign_file(ours_, www_ / "harbinet-0.2.0", "-H", release_comment("0.2.0", "harbinet-0.2.0"));
  // The version in this comment fits the offer but the file name does not, which shows that both
  // parts are compared.
  const std::string other_file = sign_file(ours_, www_ / "harbinet-9.9.9", "-H", release_comment("9.9.9", "harbinet-0.3.0"));
  const std::string unbound = sign_file(ours_, www_ / "harbinet-9.9.9", "-H", "harbinet release");
  struct Case {
    const char* name;
    std::string version, file, signature;
    const char* reason;
    bool downloads;
  };
  // A comment that fits another release is found after the download, while the version rule needs
  // just the settings and the offer and so refuses before a request. The "running version" row is
  // signed with a comment that matches its offer, which leaves the version as the one thing wrong
  // with it; an equal version is refused like an older one.
  const Case cases[] = {
      {"an old release offered as 9.9.9", "9.9.9", "harbinet-0.2.0", old_release,
       "trusted comment \"harbinet 0.2.0 harbinet-0.2.0\" is not \"harbinet 9.9.9 harbinet-0.2.0\"", true},
      {"the signature of another file", "9.9.9", "harbinet-9.9.9", other_file,
       "trusted comment \"harbinet 9.9.9 harbinet-0.3.0\" is not \"harbinet 9.9.9 harbinet-9.9.9\"", true},
      {"a comment that names no release", "9.9.9", "harbinet-9.9.9", unbound,
       "trusted comment \"harbinet release\" is not \"harbinet 9.9.9 harbinet-9.9.9\"", true},
      {"the running version", "0.2.1", "harbinet-0.3.0", sign_file(ours_, www_ / "harbinet-0.3.0", "-H", release_comment("0.2.1", "harbinet-0.3.0")),
       "the update's version 0.2.1 is not newer than the running version 0.2.1", false},
      {"an older version", "0.2.0", "harbinet-0.2.0", old_release,
       "the update's version 0.2.0 is not newer than the running version 0.2.1", false},
  };
  for (const Case& c : cases) {
    fs::remove(www_ / "requests.log");
    UpdaterSettings s = settings();
    // Set explicitly because the expected messages quote 0.2.1; a new default version would
    // otherwise change them.
    s.current_version = "0.2.1";
    const UpdateInfo u{c.version, "", std::nullopt, url("/" + c.file), base64_of(c.signature)};
    auto installed = run_awaitable(download_and_install(s, u));
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error().kind, ErrorKind::InvalidInput) << c.name;
    EXPECT_TRUE(contains(installed.error().message, c.reason)) << c.name << ": " << installed.error().message;
    EXPECT_EQ(!requests().empty(), c.downloads) << c.name;
    expect_nothing_installed();
  }
  // The whole road: a manifest offering 9.9.9 with the old release's file
  // and signature is offered, and then refused.
  write_file(www_ / "latest.json", manifest("9.9.9", "harbinet-0.2.0", old_release));
  auto found = run_awaitable(check_for_update(settings()));
  // The check goes by the version the manifest claims, so the offer is made; the mismatch with the
  // signed comment comes out in download_and_install.
  ASSERT_TRUE(found && found->has_value());
  auto installed = run_awaitable(download_and_install(settings(), found->value()));
  ASSERT_FALSE(installed);
  // This expects the explanatory part of the message, while the table above matches the part that
  // quotes both comments.
  EXPECT_TRUE(contains(installed.error().message, "it was made for another release")) << installed.error().message;
  expect_nothing_installed();
}

}  // namespace
