/*
 * Finds, downloads, verifies and installs a newer release. check_for_update fetches the manifest
 * and answers an UpdateInfo, or none when nothing newer is offered. download_and_install then
 * takes such an UpdateInfo through the version check, the key and signature match, the download,
 * the verification and the write, and each stage stops the chain on failure. The bytes stay in
 * memory until verify_update wraps them in a VerifiedUpdate, the type install_update takes. The
 * only state kept between calls here is the result of initialising libsodium, which the signature
 * functions check first.
 */
#include "src/updater/updater.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <utility>

#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "model/records.h"
#include "model/text.h"
#include "src/http/http_client.h"
#include "src/http/reason_phrase.h"
#include "src/workspace/atomic_file.h"

namespace harbinet::updater {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The sum is 42, and parse_key_line slices at offsets 2 and 10 on the strength of it.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;  // algorithm, key id, key
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;  // algorithm, key id, signature

// Bad manifests, keys, signatures and versions are reported as invalid input, while transfer
// failures use AppError::http and file failures AppError::io.
Unexpected<AppError> refuse(std::string message) { return unexpected(AppError::invalid_input(std::move(message))); }

// sodium_init answers 0 the first time, 1 when it was already done and -1 on failure, hence the
// test for >= 0. The static local runs it once, even with several threads, and remembers a failure
// too.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Standard base64 with padding; whitespace is skipped. nullopt on anything
// else (sodium rejects bad padding and trailing garbage).
std::optional<std::string> base64_decode(std::string_view text) {
  // Four characters carry at most three bytes, and the extra 3 covers an incomplete group. A
  // 42-byte key is 56 characters long, so the buffer gets 56 / 4 * 3 + 3 = 45 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // When an end pointer is passed, sodium stops at the first foreign character and still reports
  // success. Comparing the end with the end of the text is what turns trailing garbage into a
  // refusal.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  // Callers compare the decoded size exactly, so the spare bytes of the buffer have to go.
  out.resize(len);
  return out;
}

// The lines of a minisign file: LF or CRLF endings, a last line with or
// without its ending.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\nb\n" gives "a" and "b": a final line ending adds no empty line, while empty lines in
  // between are kept, so line positions stay reliable. The views point into the given text, which
  // must outlive them.
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// substr shortens to what is there, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Text that may be a minisign file or that file in base64.
std::optional<std::string> minisign_file_text(std::string_view text) {
  text = trim(text);
  if (starts_with(text, kUntrustedPrefix)) return std::string(text);
  // Only the outer text is trimmed. What comes out of the base64 must begin with the prefix at its
  // very first byte.
  auto decoded = base64_decode(text);
  if (decoded && starts_with(*decoded, kUntrustedPrefix)) return decoded;
  return std::nullopt;
}

// Reads N bytes with no length check, so callers compare the decoded size with the expected one
// before slicing.
template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& out, std::string_view from) {
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<unsigned char>(from[i]);
}

// The 42 bytes are laid out as 0-1 algorithm, 2-9 key id and 10-41 key. A key is accepted with
// "Ed" only; the "ED" variant is a property of signatures.
AppResult<MinisignPublicKey> parse_key_line(std::string_view line) {
  auto raw = base64_decode(trim(line));
  if (!raw || raw->size() != kPublicKeyBytes) {
    return refuse("the updater public key is not a minisign public key");
  }
  if (raw->substr(0, 2) != "Ed") return refuse("the updater public key is not an Ed25519 minisign key");
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

// Gives for example "HTTP 404 Not Found", or just the number when there is no phrase for the
// status.
std::string status_text(std::uint16_t status) {
  std::string out = "HTTP " + std::to_string(status);
  const std::string_view reason = reason_phrase(status);
  if (!reason.empty()) {
    out += ' ';
    out += reason;
  }
  return out;
}

// Judges the host as written, without a name lookup. The first octet sits in the top eight bits,
// so the shift by 24 accepts the whole 127.x.x.x range; IPv6 must be exactly ::1 and a name
// exactly "localhost".
bool is_loopback(const url::Url& u) {
  if (!u.host) return false;
  switch (u.host->kind) {
    case url::HostKind::IPv4:
      return (u.host->ipv4 >> 24) == 127;
    case url::HostKind::IPv6:
      return u.host->ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    case url::HostKind::Domain:
      return u.host->text == "localhost";
    default:
      return false;
  }
}

// The URL is taken by value because the redirect loops still need their own copy as the base for
// the next Location.
PreparedRequest get_request(url::Url u, std::optional<std::chrono::milliseconds> timeout, std::string accept) {
  PreparedRequest req;
  req.method = "GET";
  req.url = std::move(u);
  req.headers.push_back({"accept", std::move(accept)});
  req.headers.push_back({"user-agent", std::string(kUserAgent)});
  req.timeout = timeout;
  return req;
}

// Other 3xx codes such as 300 and 304 are left out, so they end the redirect loop and are then
// refused by the caller's status check.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The Location of a redirect answer, or none: such an answer is the answer.
std::optional<std::string> redirect_location(const ResponseHead& head) {
  if (!is_redirect(head.status)) return std::nullopt;
  const HeaderField* location = head.find("location");
  // A redirect status with an absent or blank Location counts as the final answer, and the caller
  // reports it by its status, for example as HTTP 302.
  if (location == nullptr || is_blank(location->value)) return std::nullopt;
  return std::string(trim(location->value));
}

// What is left of `budget` since `start`, at least 1 ms; none: no limit.
std::optional<std::chrono::milliseconds> remaining(std::optional<std::chrono::milliseconds> budget,
                                                   std::chrono::steady_clock::time_point start) {
  if (!budget) return std::nullopt;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // One budget is shared by all hops. With 10 s allowed and 12 s spent the difference is -2 s; the
  // floor turns that into 1 ms, so the next request gets a valid, very short limit.
  return std::max(std::chrono::milliseconds(1), *budget - spent);
}

AppError too_many_redirects(std::string_view what) {
  return AppError::http("the update " + std::string(what) + " was redirected more than " +
                        std::to_string(kMaxRedirects) + " times");
}

// A string member that may be absent or null.
AppResult<std::optional<std::string>> optional_string(const json& obj, const char* name, std::string_view where) {
  // An absent or null member is a success holding no value; only a value of another type is an
  // error. `where` is put before the member's name to say which object it was in.
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) {
    return refuse("the update manifest is malformed: " + std::string(where) + "\"" + name + "\" is not a string");
  }
  return std::optional<std::string>{it->get<std::string>()};
}

// An empty string counts as missing. One made of blanks passes here and is left to the checks of
// the caller.
AppResult<std::string> required_string(const json& obj, const char* name, std::string_view where) {
  auto value = optional_string(obj, name, where);
  if (!value) return unexpected(std::move(value).error());
  if (!value.value() || value.value()->empty()) {
    return refuse("the update manifest is malformed: " + std::string(where) + "\"" + name + "\" is missing");
  }
  return std::move(*value.value());
}

// The key and the signature read and matched against each other: what can be
// refused before a byte is downloaded.
AppResult<std::pair<MinisignPublicKey, MinisignSignature>> key_and_signature(std::string_view public_key,
                                                                             std::string_view signature) {
  // Tested before parsing so that an unconfigured key gets its own message, and so that no update
  // can proceed without a key.
  if (is_blank(public_key)) {
    return refuse("no updater public key is configured: the update cannot be verified and was not installed");
  }
  auto key = parse_public_key(public_key);
  if (!key) return unexpected(std::move(key).error());
  auto sig = parse_signature(signature);
  if (!sig) return unexpected(std::move(sig).error());
  // The id only says which key was meant. Matching it proves nothing about the file, but catches a
  // wrong key early and with a clear message; the cryptographic proof comes in verify_signature.
  if (sig->key_id != key->key_id) {
    return refuse("the update was signed with key " + key_id_text(sig->key_id) + ", not with the updater key " +
                  key_id_text(key->key_id) + "; it was not installed");
  }
  return std::pair{std::move(key.value()), std::move(sig.value())};
}

}  // namespace

// ---- versions -----------------------------------------------------------------

namespace {

// Empty text is not a number, which lets callers pass the parts of "1..2" without a separate test.
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The ASCII ranges are spelled out so that the locale has no say. An empty identifier is refused,
// which makes "1.0.0-a..b" invalid.
bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Nineteen digits reach at most 9999999999999999999, below the 64-bit maximum of
// 18446744073709551615, so the sum below cannot overflow. Longer numbers are refused, as are
// leading zeros: "0" is valid, "01" is not.
std::optional<std::uint64_t> numeric(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part, so
// the callers' checks see and refuse them. The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

// Only the sign of the result counts. For "9" and "10" the shorter number is smaller, giving -1,
// where a plain text comparison would put "10" first. The length test relies on parse_semver
// having refused leading zeros.
int compare_identifier(const std::string& a, const std::string& b) {
  const bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b);
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
  return a.compare(b);
}

}  // namespace

// Cuts from the right: "1.4.0-rc.2+b7" loses build "b7", then pre-release "rc" and "2", and leaves
// the core "1.4.0". The '+' must go first because build text may contain a '-', as in "1.4.0+a-b",
// which is no pre-release.
std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (std::string_view id : split_dots(build)) {
      if (!is_identifier(id)) return std::nullopt;
    }
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split_dots(text.substr(dash + 1))) {
      // A pre-release part made of digits must also be a proper number, because compare_identifier
      // orders it as one. Build parts are never compared, so "+007" is accepted while "-007" is
      // refused.
      if (!is_identifier(id) || (is_digits(id) && !numeric(id))) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = numeric(core[0]), minor = numeric(core[1]), patch = numeric(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Answers exactly -1, 0 or 1. Build metadata is ignored, so 1.0.0+a and 1.0.0+b are equal and
// neither is an update for the other.
int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release sorts above its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // At least one list is empty here, so equal emptiness means that both versions are releases.
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int c = compare_identifier(a.pre_release[i], b.pre_release[i]);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // All shared parts were equal, so the version with more parts is the higher one: 1.0.0-rc sorts
  // below 1.0.0-rc.1.
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

// ---- manifest -----------------------------------------------------------------

AppResult<UpdateInfo> parse_manifest(std::string_view text, std::string_view platform) {
  // The last argument turns exceptions off; a syntax error then comes back as a discarded value,
  // tested on the next line.
  const json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return refuse("the update manifest is malformed: it is not JSON");
  if (!doc.is_object()) return refuse("the update manifest is malformed: it is not a JSON object");

  UpdateInfo info;
  auto version = required_string(doc, "version", "");
  if (!version) return unexpected(std::move(version).error());
  std::string_view v = trim(version.value());
  // " v1.5.0 " is stored as "1.5.0". The stored form matters later, because
  // release_trusted_comment builds the expected comment from it, so a signature's comment must
  // carry the version without the "v".
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.remove_prefix(1);
  if (!parse_semver(v)) {
    return refuse("the update manifest is malformed: \"version\" \"" + version.value() +
                  "\" is not a semantic version");
  }
  info.version = std::string(v);

  auto notes = optional_string(doc, "notes", "");
  if (!notes) return unexpected(std::move(notes).error());
  // Absent notes become empty text, whereas the publication date stays optional and is passed on
  // as written, without being parsed.
  info.notes = notes.value().value_or("");
  auto pub_date = optional_string(doc, "pub_date", "");
  if (!pub_date) return unexpected(std::move(pub_date).error());
  info.pub_date = std::move(pub_date.value());

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    return refuse("the update manifest is malformed: \"platforms\" is missing");
  }
  // The platform key must match exactly. Entries for other platforms are not looked at, so a
  // malformed one does not block this platform.
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) {
    return refuse("the update manifest has no release for platform \"" + std::string(platform) + "\"");
  }
  if (!entry->is_object()) {
    return refuse("the update manifest is malformed: platform \"" + std::string(platform) + "\" is not an object");
  }
  const std::string where = "platform \"" + std::string(platform) + "\": ";
  auto url = required_string(*entry, "url", where);
  if (!url) return unexpected(std::move(url).error());
  auto signature = required_string(*entry, "signature", where);
  if (!signature) return unexpected(std::move(signature).error());
  // The URL is only known to be a non-empty string here; download_update checks its form and
  // scheme before using it.
  info.url = std::move(url.value());
  info.signature = std::move(signature.value());
  return info;
}

// ---- signatures ---------------------------------------------------------------

std::string key_id_text(const KeyId& id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string out;
  // Room for two hex digits and the terminating zero.
  char hex[3];
  // Walks from the last byte to the first, and testing before decrementing keeps the unsigned
  // index from wrapping. The bytes 01 02 03 04 05 06 07 08 come out as "0807060504030201".
  for (std::size_t i = id.size(); i-- > 0;) {
    std::snprintf(hex, sizeof hex, "%02X", id[i]);
    out += hex;
  }
  return out;
}

// Accepts three forms: the bare key line, the whole key file, or that file in base64. The first is
// recognised by decoding to exactly 42 bytes, which an encoded file cannot do, since its comment
// prefix and key line are already longer.
AppResult<MinisignPublicKey> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return refuse("the signature library could not be initialised");
  text = trim(text);
  if (is_blank(text)) return refuse("no updater public key is configured");
  // The key line alone.
  if (auto raw = base64_decode(text); raw && raw->size() == kPublicKeyBytes) return parse_key_line(text);
  auto file = minisign_file_text(text);
  if (!file) return refuse("the updater public key is not a minisign public key");
  const auto lines = split_lines(*file);
  if (lines.size() < 2) return refuse("the updater public key is not a minisign public key");
  return parse_key_line(lines[1]);
}

// Expects four lines: untrusted comment, signature, trusted comment, global signature. Further
// lines are ignored, and the untrusted comment is used only to recognise the format. This function
// just reads the parts; nothing is verified until verify_signature.
AppResult<MinisignSignature> parse_signature(std::string_view text) {
  if (!sodium_ready()) return refuse("the signature library could not be initialised");
  auto file = minisign_file_text(text);
  if (!file) return refuse("the update signature is not a minisign signature");
  const auto lines = split_lines(*file);
  if (lines.size() < 4) return refuse("the update signature is incomplete");
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != kSignatureBytes) return refuse("the update signature is not a minisign signature");
  MinisignSignature sig;
  const std::string_view alg = std::string_view(*raw).substr(0, 2);
  // "ED" means the signature covers a BLAKE2b hash of the file, "Ed" that it covers the file
  // itself. verify_signature picks its message by this flag.
  if (alg == "ED") {
    sig.prehashed = true;
  } else if (alg != "Ed") {
    return refuse("the update signature uses an unknown algorithm");
  }
  copy_bytes(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(sig.signature, std::string_view(*raw).substr(10, 64));
  if (!starts_with(lines[2], kTrustedPrefix)) return refuse("the update signature has no trusted comment");
  // Kept without trimming, because the global signature covers these exact bytes and one lost
  // space would make it fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != sig.global_signature.size()) {
    return refuse("the update signature's global signature is malformed");
  }
  copy_bytes(sig.global_signature, *global);
  return sig;
}

// Makes two checks with the same key: first that the signature fits the data, then that the global
// signature fits the signature and its trusted comment. Only after both may the comment be relied
// on, as verify_update does.
AppResult<Unit> verify_signature(std::string_view data, const MinisignSignature& sig, const MinisignPublicKey& key) {
  if (!sodium_ready()) return refuse("the signature library could not be initialised");
  if (sig.key_id != key.key_id) {
    return refuse("the update was signed with key " + key_id_text(sig.key_id) + ", not with the updater key " +
                  key_id_text(key.key_id));
  }
  // minisign hashes to the full 64 bytes without a key; another digest length would give a
  // different hash and fail every prehashed signature.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long message_len = data.size();
  if (sig.prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_len, nullptr, 0);
    message = digest.data();
    message_len = digest.size();
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message, message_len, key.key.data()) != 0) {
    return refuse("the update signature does not match the downloaded file");
  }
  // The second signed message is the 64 raw signature bytes followed by the comment without its
  // prefix. This ties the comment to this one signature, so it cannot be moved to another file.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return refuse("the update signature's trusted comment does not match its global signature");
  }
  return Unit{};
}

// Takes the bytes by value and moves them into the result, so what gets installed is the same
// buffer that was verified, not a second read of it.
AppResult<VerifiedUpdate> verify_update(std::string downloaded, const UpdateInfo& update,
                                        std::string_view public_key) {
  // download_and_install has already made this check, but it is repeated so that the function
  // holds when called alone.
  auto checked = key_and_signature(public_key, update.signature);
  if (!checked) return unexpected(std::move(checked).error());
  const auto& [key, sig] = checked.value();
  auto verified = verify_signature(downloaded, sig, key);
  if (!verified) {
    return refuse(std::move(verified).error().message + "; the update was not installed");
  }
  // The signature is genuine; it must also be this release's.
  const std::string expected = release_trusted_comment(update);
  // A valid signature on an older file would pass everything so far. Comparing the whole comment
  // ties the bytes to the version and file name that the manifest announced.
  if (sig.trusted_comment != expected) {
    return refuse("the update signature's trusted comment \"" + sig.trusted_comment + "\" is not \"" + expected +
                  "\": it was made for another release; the update was not installed");
  }
  return VerifiedUpdate(update.version, std::move(downloaded), sig.trusted_comment);
}

// ---- installing -----------------------------------------------------------------

AppResult<fs::path> install_update(const VerifiedUpdate& update, const fs::path& target) {
  if (target.empty()) return unexpected(AppError::io("no install target was given for the update"));
  std::error_code ec;
  fs::path path = fs::absolute(target, ec);
  if (ec) return unexpected(AppError::io(io_error_text(ec.value())));
  // Used for a target that does not exist yet; an existing file passes its own mode on.
  unsigned mode = 0755;
  // symlink_status looks at the link itself, so a dangling link counts as existing and then fails
  // in canonical. A working link is resolved, so the file behind it is replaced and the link
  // stays.
  if (fs::exists(fs::symlink_status(path, ec))) {
    path = fs::canonical(path, ec);
    if (ec) return unexpected(AppError::io("cannot resolve the install target: " + io_error_text(ec.value())));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return unexpected(AppError::io(io_error_text(errno)));
    if (!S_ISREG(st.st_mode)) return unexpected(AppError::io("the install target is not a regular file"));
    // Keeps the permission bits along with setuid, setgid and sticky, and drops the file type
    // bits.
    mode = st.st_mode & 07777;
  }
  const fs::path dir = path.parent_path();
  const std::string name = path.filename().string();
  auto written = write_file_atomic(dir, name, update.bytes(), mode);
  if (!written) {
    // A separate error code keeps a failed clean-up from hiding the write error, which is the one
    // reported.
    std::error_code ignored;
    fs::remove(dir / (name + ".tmp"), ignored);
    return unexpected(std::move(written).error());
  }
  // The umask may have narrowed the mode of the new file.
  (void)::chmod(path.c_str(), static_cast<mode_t>(mode));
  // This is the absolute path with links resolved when the target existed, so it can differ from
  // the one given.
  return path;
}

// ---- over the network ----------------------------------------------------------

AppResult<url::Url> parse_update_url(std::string_view text, std::string_view what) {
  auto parsed = url::parse(trim(text));
  if (!parsed) {
    return unexpected(AppError::invalid_url("the update " + std::string(what) + " URL \"" + std::string(text) +
                                            "\" is invalid: " + std::string(parsed.error().message())));
  }
  const url::Url& u = parsed.value();
  // Plain http is let through for a loopback host only, which is what redirect_target builds on
  // when it permits http to continue.
  if (u.scheme == "https" || (u.scheme == "http" && is_loopback(u))) return std::move(parsed.value());
  return unexpected(AppError::invalid_url("the update " + std::string(what) + " URL \"" + std::string(text) +
                                          "\" must use https"));
}

// A relative Location is resolved against the URL that sent it. Going from https down to http is
// refused, and http may only stay on its own origin, port included; as parse_update_url admits
// http for loopback alone, such a chain never leaves the machine.
AppResult<url::Url> redirect_target(const url::Url& from, std::string_view location, std::string_view what) {
  auto parsed = url::parse(location, &from);
  if (!parsed) {
    return unexpected(AppError::invalid_url("the update " + std::string(what) + " was redirected to \"" +
                                            std::string(location) + "\", which is not a valid URL: " +
                                            std::string(parsed.error().message())));
  }
  const url::Url& to = parsed.value();
  // Plain http only where it already was: the same loopback origin.
  if (to.scheme == "https" || (to.scheme == "http" && from.scheme == "http" && to.origin() == from.origin())) {
    return std::move(parsed.value());
  }
  return unexpected(AppError::invalid_url("the update " + std::string(what) + " was redirected to \"" +
                                          to.serialize(true) +
                                          "\": a redirect must lead to https (or stay on the same loopback "
                                          "origin); it was not followed"));
}

// Version 1.5.0 with a URL path ending in "app%201.bin" gives "harbinet 1.5.0 app 1.bin". The name
// comes from the manifest's URL, not from where a redirect led. If the URL does not parse, the
// name stays empty.
std::string release_trusted_comment(const UpdateInfo& update) {
  std::string file;
  if (auto u = url::parse(trim(update.url))) {
    const auto segments = u->path_segments();
    if (!segments.empty()) file = url::percent_decode(segments.back());
  }
  return "harbinet " + update.version + " " + file;
}

// Equal versions are refused as well as older ones. This keeps a correctly signed older release
// from being installed over a newer one, whatever route the UpdateInfo took to get here.
AppResult<Unit> require_newer(const UpdateInfo& update, std::string_view current_version) {
  const auto current = parse_semver(trim(current_version));
  if (!current) {
    return refuse("the running version \"" + std::string(current_version) + "\" is not a semantic version");
  }
  const auto offered = parse_semver(update.version);
  if (!offered) return refuse("the update's version \"" + update.version + "\" is not a semantic version");
  if (compare_semver(*offered, *current) <= 0) {
    return refuse("the update's version " + update.version + " is not newer than the running version " +
                  std::string(trim(current_version)) + "; it was not installed");
  }
  return Unit{};
}

// GCC 12 mistakes the coroutine frame's own operator delete, once inlined
// here, for a mismatch with its operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<AppResult<std::optional<UpdateInfo>>> check_for_update(UpdaterSettings settings) {
  // The running version is parsed before any request, so a bad one fails without network traffic.
  auto current = parse_semver(trim(settings.current_version));
  if (!current) {
    co_return refuse("the running version \"" + settings.current_version + "\" is not a semantic version");
  }
  auto endpoint = parse_update_url(settings.endpoint, "manifest");
  if (!endpoint) co_return unexpected(std::move(endpoint).error());
  // Redirects are followed here, so that every hop is checked.
  auto client = shared_client(ClientKind::NoFollow);
  if (!client) co_return unexpected(std::move(client).error());

  const auto start = std::chrono::steady_clock::now();
  url::Url at = std::move(endpoint.value());
  FetchResult fetched;
  // `hops` counts the redirects already followed. A limit of N allows N + 1 requests, and a
  // redirect in the last of them is an error.
  for (int hops = 0;; ++hops) {
    ClientRequest request{client.value(), get_request(at, remaining(settings.check_timeout, start), "application/json")};
    auto op = async_fetch(std::move(request), FetchOptions{kMaxManifestBytes, true}, asio::use_awaitable);
    fetched = co_await std::move(op);

    switch (fetched.status) {
      case TransferStatus::Complete:
      // Not an error yet: an oversized body is reported by the truncation test further down, after
      // the status test, so a long error page is still reported by its status.
      case TransferStatus::Stopped:
        break;
      case TransferStatus::Cancelled:
        co_return unexpected(AppError::http("the update check was cancelled"));
      case TransferStatus::SendFailed:
      case TransferStatus::BodyFailed:
        co_return unexpected(AppError::http("the update check failed: " + fetched.error));
    }
    if (!fetched.head) co_return unexpected(AppError::http("the update check failed: no response"));
    const auto location = redirect_location(*fetched.head);
    if (!location) break;
    if (hops == kMaxRedirects) co_return unexpected(too_many_redirects("manifest"));
    auto next = redirect_target(at, *location, "manifest");
    if (!next) co_return unexpected(std::move(next).error());
    at = std::move(next.value());
  }
  // The loop is left only after the head was tested, so it is present here.
  const std::uint16_t status = fetched.head->status;
  // The server's way of saying there is no update: a success holding none, the same answer as for
  // an offered version that is not newer.
  if (status == 204) co_return std::optional<UpdateInfo>{};
  if (status != 200) {
    co_return unexpected(AppError::http("the update check failed: the server answered " + status_text(status)));
  }
  // Tested before parsing, since a cut-off document would otherwise be reported as malformed JSON.
  if (fetched.truncated) co_return refuse("the update manifest is larger than 1 MiB");

  auto info = parse_manifest(fetched.body, settings.platform);
  if (!info) co_return unexpected(std::move(info).error());
  const auto offered = parse_semver(info->version);  // parse_manifest checked it
  if (compare_semver(*offered, *current) <= 0) co_return std::optional<UpdateInfo>{};
  co_return std::optional<UpdateInfo>{std::move(info.value())};
}

// Answers the raw, unverified bytes; they must go through verify_update before use. The timeout is
// one budget for all hops, and `progress` may be empty.
asio::awaitable<AppResult<std::string>> download_update(UpdateInfo update, DownloadProgress progress,
                                                       std::optional<std::chrono::milliseconds> timeout) {
  auto target = parse_update_url(update.url, "download");
  if (!target) co_return unexpected(std::move(target).error());
  // Redirects are followed here, so that every hop is checked.
  auto client = shared_client(ClientKind::NoFollow);
  if (!client) co_return unexpected(std::move(client).error());

  const auto start = std::chrono::steady_clock::now();
  url::Url at = std::move(target.value());
  HttpStream stream;
  for (int hops = 0;; ++hops) {
    ClientRequest request{client.value(), get_request(at, remaining(timeout, start), "application/octet-stream")};
    auto opening = HttpStream::async_open(std::move(request), asio::use_awaitable);
    AppResult<HttpStream> opened = co_await std::move(opening);
    if (!opened) co_return unexpected(AppError::http("the update download failed: " + opened.error().message));
    stream = std::move(opened.value());
    const auto location = redirect_location(stream.head());
    if (!location) break;
    // The body of a redirect is not wanted, so its transfer is ended before the next one is
    // opened.
    stream.cancel();
    if (hops == kMaxRedirects) co_return unexpected(too_many_redirects("download"));
    auto next = redirect_target(at, *location, "download");
    if (!next) co_return unexpected(std::move(next).error());
    at = std::move(next.value());
  }

  const std::uint16_t status = stream.head().status;
  if (status != 200) {
    co_return unexpected(AppError::http("the update download failed: the server answered " + status_text(status)));
  }
  const std::optional<std::uint64_t> total = stream.head().content_length;
  // An announced size over the limit is refused before memory is reserved for it. The read loop
  // checks again, because the length may be absent.
  if (total && *total > kMaxUpdateBytes) co_return unexpected(AppError::http("the update download is too large"));

  std::string body;
  if (total) body.reserve(static_cast<std::size_t>(*total));
  // The first call reports zero bytes before any data arrives; the total is none when the server
  // gave no length.
  if (progress) progress(0, total);
  for (;;) {
    StreamChunk chunk = co_await stream.async_read(asio::use_awaitable);
    switch (chunk.kind) {
      case StreamChunk::Kind::Data:
        // Tested before appending, so the body never grows past the limit; a size of exactly
        // kMaxUpdateBytes is accepted.
        if (body.size() + chunk.data.size() > kMaxUpdateBytes) {
          stream.cancel();
          co_return unexpected(AppError::http("the update download is too large"));
        }
        body += chunk.data;
        if (progress) progress(body.size(), total);
        // Goes on to the next read. The break in the End case leaves only the switch and then
        // reaches the break below, which ends the loop.
        continue;
      case StreamChunk::Kind::End:
        break;
      case StreamChunk::Kind::Error:
        co_return unexpected(AppError::http("the update download failed: " + chunk.error));
      case StreamChunk::Kind::Cancelled:
        co_return unexpected(AppError::http("the update download was cancelled"));
    }
    break;
  }
  // Catches any difference from the announced length. Without one, an incomplete body is left for
  // the signature check to refuse.
  if (total && body.size() != *total) co_return unexpected(AppError::http("the update download was cut short"));
  co_return body;
}

// Nothing touches the installed file until the last step, so a failure in any earlier one leaves
// it as it was.
asio::awaitable<AppResult<fs::path>> download_and_install(UpdaterSettings settings, UpdateInfo update,
                                                         DownloadProgress progress) {
  if (settings.install_target.empty()) {
    co_return unexpected(AppError::io("no install target was given for the update"));
  }
  // Refuse what can be refused before downloading.
  auto newer = require_newer(update, settings.current_version);
  if (!newer) co_return unexpected(std::move(newer).error());
  // Serves only as a gate before the download; verify_update reads the key and signature again
  // from the same texts.
  auto checked = key_and_signature(settings.public_key, update.signature);
  if (!checked) co_return unexpected(std::move(checked).error());

  // The update is copied because its signature, version and URL are needed again for the
  // verification.
  auto downloading = download_update(update, std::move(progress), settings.download_timeout);
  AppResult<std::string> downloaded = co_await std::move(downloading);
  if (!downloaded) co_return unexpected(std::move(downloaded).error());

  auto verified = verify_update(std::move(downloaded.value()), update, settings.public_key);
  if (!verified) co_return unexpected(std::move(verified).error());
  co_return install_update(verified.value(), settings.install_target);
}

#pragma GCC diagnostic pop

}  // namespace harbinet::updater
