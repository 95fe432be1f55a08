#pragma once
// The updater: asks the update manifest whether a newer release exists,
// downloads it with progress through the HTTP engine, checks its minisign
// signature and puts it in place of the executable.
//
//   UpdaterSettings s;                       // endpoint and key: our defaults
//   s.install_target = "/opt/harbinet/harbinet";
//   auto found = co_await check_for_update(s);
//   if (!found) ...;                         // AppError: the check failed
//   if (*found) {                            // none: up to date
//     auto done = co_await download_and_install(s, **found,
//         [](std::uint64_t downloaded, std::optional<std::uint64_t> total) {...});
//     if (!done) ...;                        // nothing was written
//   }
//
// Nothing reaches the disk before the downloaded bytes have passed the
// signature check: install_update takes only a VerifiedUpdate, and only
// verify_update makes one. A missing or unreadable public key, a signature
// of another key, bytes that do not match the signature and a trusted
// comment that does not match its global signature all refuse the update.
// The trusted comment binds the signature to one release: it must read
// "harbinet <version> <file>" (release_trusted_comment), the version being
// the manifest's and the file the last segment of the download URL's path,
// so that the signature of one release cannot pass for another. An update
// that is not newer than the running version is never installed.
//
// The manifest (JSON):
//   {"version": "0.3.0", "notes": "...", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// "version" is a semantic version, optionally written with a leading "v";
// "notes" and "pub_date" may be absent; "signature" is the signature file
// that `minisign -S` writes, as it is or base64-encoded.
//
// The public key is the public-key file that `minisign -G` writes (two
// lines), that file base64-encoded (152 characters), or its key line alone.
//
// Manifest and download are fetched over https; plain http is accepted only
// for a loopback host (127.0.0.0/8, ::1, localhost). Redirects are followed
// by the updater itself, hop by hop (at most 10): every hop must lead to
// https, or to plain http on the very origin (scheme, host and port) it came
// from, so that no redirect can take a fetch onto plain http elsewhere.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "model/app_error.h"
#include "model/result.h"
#include "src/url/url.h"

namespace harbinet::updater {

inline constexpr std::string_view kDefaultEndpoint = "https://harbinet.dev/downloads/harbinet/latest.json";
// Our release key (minisign key id EA379115A1C5A002): the base64 of its
// public-key file.
inline constexpr std::string_view kDefaultPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUEzNzkxMTVBMUM1QTAwMgpSV1FDb01XaEZaRTM2dTdx"
    "Z2YwZmVTcHVkMDdnSUw3WVVMK3NUY0h2UG16QUQ5TTc2K2pvQTNNbgo=";
// This build's entry under "platforms".
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

// Largest manifest and largest download accepted.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxUpdateBytes = std::uint64_t{512} << 20;

struct UpdaterSettings {
  std::string endpoint{kDefaultEndpoint};
  // Empty: no key, so every install is refused.
  std::string public_key{kDefaultPublicKey};
  std::string current_version{HARBINET_VERSION};
  std::string platform{kPlatformKey};
  // The executable an update replaces (symbolic links are followed).
  std::filesystem::path install_target;
  std::chrono::milliseconds check_timeout{15000};
  // Over the whole download; none: no limit.
  std::optional<std::chrono::milliseconds> download_timeout = std::chrono::minutes(30);
};

// One release for one platform, as the manifest gives it.
struct UpdateInfo {
  std::string version;  // without a leading "v"
  std::string notes;    // "" when absent
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // as written in the manifest
  bool operator==(const UpdateInfo&) const = default;
};

// Called once when the download's head has arrived (downloaded 0) and after
// every piece of the body. total: the announced length, when there is one.
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// The newer release, or none when the manifest's is not newer than
// settings.current_version (or the server answered 204 No Content).
boost::asio::awaitable<AppResult<std::optional<UpdateInfo>>> check_for_update(UpdaterSettings settings);

// Downloads `update`, verifies it with settings.public_key and installs it
// at settings.install_target. Key and signature are read before anything is
// fetched. Answers the path written (the target with links followed).
boost::asio::awaitable<AppResult<std::filesystem::path>> download_and_install(UpdaterSettings settings,
                                                                             UpdateInfo update,
                                                                             DownloadProgress progress = {});

// ---- the steps, for callers that drive them one by one ---------------------

// The whole body of update.url (at most kMaxUpdateBytes).
boost::asio::awaitable<AppResult<std::string>> download_update(
    UpdateInfo update, DownloadProgress progress = {},
    std::optional<std::chrono::milliseconds> timeout = std::chrono::minutes(30));

// Downloaded bytes that have passed the signature check.
class VerifiedUpdate {
 public:
  const std::string& version() const { return version_; }
  const std::string& bytes() const { return bytes_; }
  const std::string& trusted_comment() const { return trusted_comment_; }

 private:
  friend AppResult<VerifiedUpdate> verify_update(std::string downloaded, const UpdateInfo& update,
                                                 std::string_view public_key);
  VerifiedUpdate(std::string version, std::string bytes, std::string trusted_comment)
      : version_(std::move(version)), bytes_(std::move(bytes)), trusted_comment_(std::move(trusted_comment)) {}
  std::string version_;
  std::string bytes_;
  std::string trusted_comment_;
};

AppResult<VerifiedUpdate> verify_update(std::string downloaded, const UpdateInfo& update,
                                        std::string_view public_key);

// Replaces `target` (links followed) with the verified bytes: they are
// written to "<name>.tmp" beside it, flushed and renamed over it, so the old
// executable stays whole until the new one is complete. The mode of the old
// file is kept (0755 for a new one). Answers the path written.
AppResult<std::filesystem::path> install_update(const VerifiedUpdate& update, const std::filesystem::path& target);

// ---- the parts, exposed for tests -------------------------------------------

AppResult<UpdateInfo> parse_manifest(std::string_view json, std::string_view platform = kPlatformKey);

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;                     // ignored by comparison
};
// Strict semantic version 2.0.0 text (no leading "v").
std::optional<SemVer> parse_semver(std::string_view text);
// Negative, zero or positive as a has lower, equal or higher precedence.
int compare_semver(const SemVer& a, const SemVer& b);

using KeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the file
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without "trusted comment: "
  std::array<unsigned char, 64> global_signature{};  // over signature + trusted comment
};

AppResult<MinisignPublicKey> parse_public_key(std::string_view text);
AppResult<MinisignSignature> parse_signature(std::string_view text);
// Both of minisign's checks: the file's signature, then the trusted comment's.
AppResult<Unit> verify_signature(std::string_view data, const MinisignSignature& sig, const MinisignPublicKey& key);
// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const KeyId& id);

// An update URL (what: "manifest" or "download"): https, or http to a
// loopback host.
AppResult<url::Url> parse_update_url(std::string_view text, std::string_view what);

// The next hop of a redirect from `from` to `location` (resolved against
// it): https, or plain http on from's own origin; anything else is refused.
AppResult<url::Url> redirect_target(const url::Url& from, std::string_view location, std::string_view what);

// The trusted comment a release's signature must carry:
// "harbinet <version> <file>", file being the last segment of the download
// URL's path, percent-decoded (`minisign -S -t "harbinet 0.3.0 harbinet-0.3.0"`).
std::string release_trusted_comment(const UpdateInfo& update);

// Refuses an update that is not newer than `current_version`.
AppResult<Unit> require_newer(const UpdateInfo& update, std::string_view current_version);

}  // namespace harbinet::updater
