// Signatures made by Debian's minisign, checked by ours.
#include <algorithm>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "src/updater/updater.h"
#include "tests/updater/updater_support.h"

namespace {

using namespace harbinet;
using namespace harbinet::updater;
using namespace harbinet::updater_testing;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A payload signed in both of minisign's formats by one key, and a second,
// unrelated key.
class SignatureTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The order matters: the keys must exist before signing, and the payload must be on disk because
  // sign_file is given a path, not bytes.
  void SetUp() override {
    ours_ = make_key_pair(dir_.path(), "ours");
    other_ = make_key_pair(dir_.path(), "other");
    // The literal is split after "\x7f" because a hex escape takes every hex digit that follows,
    // and the "E" of "ELF" would be read as part of it. The payload is 20 + 5000 + 3 = 5023 bytes.
    payload_ = "\x7f" "ELF harbinet 0.3.0\n" + std::string(5000, '\x01') + "end";
    harbinet::testing::write_file(dir_.path() / "payload", payload_);
    signature_ = sign_file(ours_, dir_.path() / "payload", GetParam());
  }

  // The version and the last URL segment, "payload", agree with the trusted comment "harbinet
  // 0.3.0 payload" that the fixture's signature carries.
  UpdateInfo info(std::string signature) const {
    return UpdateInfo{"0.3.0", "", std::nullopt, "http://127.0.0.1/payload", std::move(signature)};
  }

  harbinet::testing::TempDir dir_;
  KeyPair ours_, other_;
  std::string payload_;
  std::string signature_;
};

// The lambda supplies readable test names, since googletest does not accept a name such as "-H"
// with a hyphen in it.
INSTANTIATE_TEST_SUITE_P(Formats, SignatureTest, ::testing::Values("-H", "-l"),
                         [](const auto& p) { return std::string(p.param) == "-l" ? "Legacy" : "Prehashed"; });

TEST_P(SignatureTest, MinisignSignatureVerifiesInEveryEncoding) {
  auto sig = parse_signature(signature_);
  ASSERT_TRUE(sig) << sig.error().message;
  // "-H" asks minisign for the prehashed format and "-l" for the legacy one; the parser must tell
  // them apart from the signature alone.
  EXPECT_EQ(sig->prehashed, std::string(GetParam()) == "-H");
  EXPECT_EQ(sig->trusted_comment, "harbinet 0.3.0 payload");

  // The key as its file, that file in base64, and its key line alone; the
  // signature as its file and in base64 (the manifest's usual form).
  for (const std::string& key : {ours_.public_text, base64_of(ours_.public_text), line_of(ours_.public_text, 1)}) {
    for (const std::string& signature : {signature_, base64_of(signature_)}) {
      auto verified = verify_update(payload_, info(signature), key);
      ASSERT_TRUE(verified) << verified.error().message;
      EXPECT_EQ(verified->bytes(), payload_);
      EXPECT_EQ(verified->version(), "0.3.0");
      EXPECT_EQ(verified->trusted_comment(), "harbinet 0.3.0 payload");
    }
  }
  // The key id in the key file's comment is the one we print.
  auto key = parse_public_key(ours_.public_text);
  ASSERT_TRUE(key);
  // minisign prints it without leading zeros.
  std::string id = key_id_text(key->key_id);
  // With two leading zeros the call erases min(2, 15) = 2 characters of the 16. For an id of
  // nothing but zeros the search returns npos, and the limit of 15 leaves one "0" instead of an
  // empty string, which would be found in any text.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_TRUE(contains(line_of(ours_.public_text, 0), id)) << line_of(ours_.public_text, 0) << " / " << id;
}

TEST_P(SignatureTest, EveryTamperIsRefused) {
  std::string flipped = payload_;
  // Index 5023 / 2 = 2511 falls in the run of 0x01 bytes, so one byte becomes 0x21 while the
  // length stays the same.
  flipped[flipped.size() / 2] ^= 0x20;

  // Our key id on the other key's signature: the id check passes, the
  // signature itself must fail.
  const std::string other_sig = [&] {
    harbinet::testing::write_file(dir_.path() / "other-payload", payload_);
    return sign_file(other_, dir_.path() / "other-payload", GetParam());
  }();
  const std::string forged_id = [&] {
    // Sixteen base64 characters are four whole groups, so both lines can be cut there and joined
    // without re-encoding. The 12 bytes are the 2-byte algorithm, the 8-byte key id and the first
    // 2 bytes of the signature.
    std::string raw_ours = line_of(signature_, 1), raw_other = line_of(other_sig, 1);
    // Characters 0..15 of the base64 line hold algorithm and key id (12 bytes).
    return replace_line(other_sig, 1, raw_ours.substr(0, 16) + raw_other.substr(16));
  }();

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    std::string key;
    const char* reason;
  };
  const std::string tc = line_of(signature_, 2);
  // Each row spoils one input and names the check that must catch it. A changed trusted comment
  // leaves the file's signature valid, so it is the global signature that fails. A key of only
  // whitespace counts as missing, not as malformed.
  const Case cases[] = {
      {"tampered file", flipped, signature_, ours_.public_text, "does not match the downloaded file"},
      {"truncated file", payload_.substr(0, payload_.size() - 1), signature_, ours_.public_text,
       "does not match the downloaded file"},
      {"wrong key", payload_, signature_, other_.public_text, "was signed with key"},
      {"missing key", payload_, signature_, "", "no updater public key is configured"},
      {"blank key", payload_, signature_, " \n", "no updater public key is configured"},
      {"garbage key", payload_, signature_, "RWQ-not-a-key", "not a minisign public key"},
      {"forged key id", payload_, forged_id, ours_.public_text, "does not match the downloaded file"},
      {"trusted comment changed", payload_, replace_line(signature_, 2, tc + " version:9.9.9"), ours_.public_text,
       "trusted comment does not match"},
      {"trusted comment dropped", payload_, replace_line(signature_, 2, "trusted comment: "), ours_.public_text,
       "trusted comment does not match"},
      {"global signature of another comment", payload_,
       replace_line(signature_, 3, line_of(other_sig, 3)), ours_.public_text, "trusted comment does not match"},
      {"no trusted comment line", payload_, replace_line(signature_, 2, "untrusted: x"), ours_.public_text,
       "no trusted comment"},
      {"signature cut short", payload_, line_of(signature_, 0) + "\n" + line_of(signature_, 1) + "\n",
       ours_.public_text, "incomplete"},
      {"garbage signature", payload_, "c2lnbmF0dXJl", ours_.public_text, "not a minisign signature"},
      {"unknown algorithm", payload_, replace_line(signature_, 1, "RVg" + line_of(signature_, 1).substr(3)),
       ours_.public_text, "unknown algorithm"},
  };
  for (const Case& c : cases) {
    auto verified = verify_update(c.data, info(c.signature), c.key);
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error().kind, ErrorKind::InvalidInput) << c.name;
    EXPECT_TRUE(contains(verified.error().message, c.reason)) << c.name << ": " << verified.error().message;
  }
}

TEST_P(SignatureTest, InstallReplacesTheFileBehindALinkAndKeepsItsMode) {
  // install_update takes the object that verify_update returns, so verification has to come first.
  auto verified = verify_update(payload_, info(signature_), ours_.public_text);
  ASSERT_TRUE(verified) << verified.error().message;

  // The link and the real file sit in different folders, so an install that replaced the link
  // itself would show.
  const auto real = dir_.path() / "opt" / "harbinet-bin";
  const auto link = dir_.path() / "harbinet";
  std::filesystem::create_directories(real.parent_path());
  // The old file gets mode 0750 next, which differs from the 0755 expected for a new target, so a
  // kept mode can be told from the default one.
  harbinet::testing::write_file(real, "old build");
  ::chmod(real.c_str(), 0750);
  std::filesystem::create_symlink(real, link);

  auto installed = install_update(verified.value(), link);
  ASSERT_TRUE(installed) << installed.error().message;
  // The returned path is the resolved file, not the link that was passed in.
  EXPECT_EQ(installed.value(), std::filesystem::canonical(real));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(real), payload_);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask 07777 drops the file-type bits of st_mode and keeps the permission, setuid, setgid
  // and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // The folder must hold this one name, so a temporary file left beside the target fails the test.
  EXPECT_EQ(listing(real.parent_path()), std::vector<std::string>{"harbinet-bin"});

  // A new target gets an executable mode.
  const auto fresh = dir_.path() / "new" / "harbinet";
  std::filesystem::create_directories(fresh.parent_path());
  ASSERT_TRUE(install_update(verified.value(), fresh));
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // A folder in the target's place is not replaced.
  std::filesystem::create_directories(dir_.path() / "folder");
  auto refused = install_update(verified.value(), dir_.path() / "folder");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(contains(refused.error().message, "not a regular file"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "folder"));
}

}  // namespace
