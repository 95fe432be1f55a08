/*
 * Checks the starter content and the loading and saving of environments.yaml. The fixture tests
 * put a file, link, FIFO or folder under root_, call load or save, and then look at both the
 * returned value and what is left on disk. A missing file is created from default_environments,
 * whereas a broken one is reported and keeps its bytes. Saving goes through a temporary file next
 * to the target, which several checks rely on.
 */
#include "src/workspace/environments.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "model/wire.h"
#include "src/workspace/yaml_store.h"
#include "tests/workspace/workspace_fixture.h"

namespace harbinet {
namespace {

using testing::file_mode;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

using Environments = testing::WorkspaceTest;

TEST(StarterContent, DefaultEnvironments) {
  const EnvironmentsFile envs = default_environments();
  EXPECT_EQ(envs.activeId, "dev");
  // Stops the test when the count is wrong, since profiles 0 to 2 are indexed below.
  ASSERT_EQ(envs.profiles.size(), 3u);
  const EnvironmentProfile& dev = envs.profiles[0];
  EXPECT_EQ(dev.id, "dev");
  EXPECT_EQ(dev.name, "Dev");
  // The two flags are secret, then enabled, so apiToken is the secret one and both are active.
  EXPECT_EQ(dev.variables, (std::vector<EnvVariable>{{"baseUrl", "http://127.0.0.1:9099", false, true},
                                                      {"apiToken", "zz-tst-mock-creds", true, true}}));
  const char* ids[] = {"dev", "staging", "prod"};
  const char* names[] = {"Dev", "Staging", "Prod"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& p = envs.profiles[i];
    EXPECT_EQ(p.id, ids[i]);
    EXPECT_EQ(p.name, names[i]);
    ASSERT_EQ(p.variables.size(), 2u);
    EXPECT_EQ(p.variables[0].key, "baseUrl");
    EXPECT_FALSE(p.variables[0].secret);
    EXPECT_EQ(p.variables[1].key, "apiToken");
    EXPECT_TRUE(p.variables[1].secret);
    EXPECT_TRUE(p.variables[0].enabled && p.variables[1].enabled);
    // Dev is left out because it uses plain http with a port and has a token filled in.
    if (i > 0) {
      // scheme and host only
      const std::string& url = p.variables[0].value;
      // rfind with position 0 can match only at the start, which makes it a prefix test.
      EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
      EXPECT_EQ(url.find('/', 8), std::string::npos) << url;
      // The token is present but empty, so "{{apiToken}}" resolves to nothing in these profiles
      // instead of staying visible as an unknown name.
      EXPECT_EQ(p.variables[1].value, "");
    }
  }
}

TEST(StarterContent, StarterCollection) {
  const CollectionFile c = starter_collection();
  EXPECT_EQ(c.id, "starter-api");
  EXPECT_EQ(c.name, "Starter API");
  EXPECT_EQ(c.fileName, "starter-api.yaml");
  EXPECT_EQ(c.description, "Git-friendly YAML collection for quick Harbinet verification.");
  ASSERT_EQ(c.requests.size(), 2u);

  const HttpRequestSpec& health = c.requests[0];
  EXPECT_EQ(health.id, "req-health");
  EXPECT_EQ(health.name, "Health Check");
  EXPECT_EQ(health.method, "GET");
  EXPECT_EQ(health.url, "{{baseUrl}}/api/health");
  EXPECT_TRUE(health.params.empty());
  EXPECT_EQ(health.headers, (std::vector<KeyValueItem>{{"Accept", "application/json", true}}));
  EXPECT_EQ(health.auth, AuthConfig{AuthNone{}});
  EXPECT_EQ(health.body, BodyConfig{BodyNone{}});
  EXPECT_EQ(health.assertions,
            (std::vector<AssertionRule>{{"a1", AssertionKind::StatusEquals, "", "200", true},
                                        {"a2", AssertionKind::JsonFieldEquals, "status", "ok", true}}));
  EXPECT_TRUE(health.extractors.empty());
  EXPECT_EQ(health.timeoutMs, 15000u);
  EXPECT_TRUE(health.followRedirects);

  const HttpRequestSpec& create = c.requests[1];
  EXPECT_EQ(create.id, "req-create-item");
  EXPECT_EQ(create.name, "Create Resource");
  EXPECT_EQ(create.method, "POST");
  EXPECT_EQ(create.url, "{{baseUrl}}/api/items");
  EXPECT_TRUE(create.params.empty());
  EXPECT_EQ(create.headers, (std::vector<KeyValueItem>{{"Content-Type", "application/json", true}}));
  // The starter request keeps the placeholder, so the token itself stays in the environments file.
  EXPECT_EQ(create.auth, AuthConfig{AuthBearer{"{{apiToken}}"}});
  const std::string body = "{\n  \"name\": \"zorbl-probe\",\n  \"active\": true\n}";
  // Counts the literal above: 2 + 25 + 17 + 1 = 45 bytes, with no newline after the closing brace.
  EXPECT_EQ(body.size(), 45u);
  EXPECT_EQ(create.body, BodyConfig{BodyJson{body}});
  EXPECT_EQ(create.assertions,
            (std::vector<AssertionRule>{{"a3", AssertionKind::DurationLt, "", "1000", true}}));
  EXPECT_TRUE(create.extractors.empty());
  EXPECT_EQ(create.timeoutMs, 15000u);
  EXPECT_TRUE(create.followRedirects);
}

TEST_F(Environments, MissingFileIsCreatedWithDefaults) {
  fs::create_directories(root_);
  auto loaded = load_environments_file(root_);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, default_environments());
  const fs::path file = root_ / "environments.yaml";
  // The file can hold secrets, so access is limited to its owner.
  EXPECT_EQ(file_mode(file), 0600u);
  // Parses the bytes on disk, since the value returned by the load would not show what was
  // written.
  EXPECT_EQ(*wire::read_yaml<EnvironmentsFile>(read_file(file)), default_environments());
  EXPECT_FALSE(fs::exists(root_ / "environments.yaml.tmp"));
}

TEST_F(Environments, ReadAsWrittenWithoutRepair) {
  struct Case {
    std::string text;
    // The unquoted 8080 is read as the text "8080", and the missing flags default to not secret
    // and enabled. An activeId that names no profile is kept as it is.
    EnvironmentsFile expected;
  } cases[] = {
      {"activeId: dev\nprofiles: []\n", {"dev", {}}},
      {"activeId: nowhere\nprofiles:\n- id: p\n  name: P\n  variables:\n  - key: port\n    value: 8080\n",
       {"nowhere", {{"p", "P", {{"port", "8080", false, true}}}}}},
  };
  for (const auto& c : cases) {
    write_file(root_ / "environments.yaml", c.text);
    auto loaded = load_environments_file(root_);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, c.expected);
    EXPECT_EQ(read_file(root_ / "environments.yaml"), c.text);
  }
}

TEST_F(Environments, BrokenFileFailsAndIsLeftAlone) {
  struct Case {
    std::string text;
    // Matched as a substring. An empty one is found in any message, so the second case checks just
    // the error kind.
    std::string message;
  } cases[] = {
      {"activeId: dev\n", "missing field `profiles`"},
      {"activeId: dev\nprofiles: [\n", ""},
  };
  for (const auto& c : cases) {
    write_file(root_ / "environments.yaml", c.text);
    auto loaded = load_environments_file(root_);
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error().kind, ErrorKind::Yaml);
    EXPECT_NE(loaded.error().message.find(c.message), std::string::npos) << loaded.error().message;
    EXPECT_EQ(read_file(root_ / "environments.yaml"), c.text);
    // The workspace does not repair it either.
    EXPECT_TRUE(ensure_workspace(root_));
    // ensure_workspace succeeds despite the broken file, so its success does not mean the
    // environments can be loaded.
    EXPECT_EQ(read_file(root_ / "environments.yaml"), c.text);
  }
}

// The environments file holds secrets: a link out of the workspace, a FIFO
// and a device are refused, and a later save replaces the link itself.
TEST_F(Environments, SpecialOrOutsideFilesAreRefused) {
  fs::create_directories(root_);
  const fs::path file = root_ / "environments.yaml";
  // The target is valid YAML, so the refusal can only be due to where it lies.
  write_file(base_ / "outside.yaml", "activeId: x\nprofiles: []\n");
  fs::create_symlink(base_ / "outside.yaml", file);
  auto loaded = load_environments_file(root_);
  ASSERT_FALSE(loaded);
  // The message names the link inside the workspace, not the file it points to.
  EXPECT_EQ(loaded.error(), AppError::workspace("file lies outside the workspace folder: " + file.string()));

  ASSERT_TRUE(save_environments_file(root_, default_environments()));
  EXPECT_FALSE(fs::is_symlink(file));
  // Had the save written through the link, this outside file would now hold the default
  // environments.
  EXPECT_EQ(read_file(base_ / "outside.yaml"), "activeId: x\nprofiles: []\n");
  EXPECT_TRUE(load_environments_file(root_));

  // The path must be free first, because mkfifo fails when something already exists there.
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  {
    // Opening a FIFO for reading can block until a writer appears, so the guard surrounds just
    // this load and is gone before the checks.
    testing::FifoUnblocker bound(file);
    loaded = load_environments_file(root_);
  }
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), AppError::io("not a regular file: " + file.string()));

  fs::remove(file);
  // This link also leads outside the workspace, yet the expected error is the one about the file
  // type. Reading /dev/zero would never reach an end.
  fs::create_symlink("/dev/zero", file);
  loaded = load_environments_file(root_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), AppError::io("not a regular file: " + file.string()));
}

TEST_F(Environments, SaveThenLoadRoundTripsPrivately) {
  write_file(root_ / "environments.yaml", "activeId: old\nprofiles: []\n");
  // Starts out readable by others, so the 0600 check below shows that saving tightens the mode of
  // an existing file.
  fs::permissions(root_ / "environments.yaml", fs::perms(0644));
  // The values are picked to strain YAML: a colon, braces, a line break and non-ASCII bytes need
  // quoting, "true" must return as text and not as a boolean, and an empty value must survive.
  EnvironmentsFile envs{"b",
                        {{"a", "A", {{"token", "s3cr\xC3\xABt: {{x}}\nline two", true, true}}},
                         {"b", "B", {{"n", "true", false, false}, {"empty", "", false, true}}}}};
  auto saved = save_environments_file(root_, envs);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, envs);
  EXPECT_EQ(file_mode(root_ / "environments.yaml"), 0600u);
  auto loaded = load_environments_file(root_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, envs);
}

TEST_F(Environments, WriteFailureIsIoErrorAndKeepsOldFile) {
  write_file(root_ / "environments.yaml", "activeId: old\nprofiles: []\n");
  // A folder in the way of the temporary file makes the write fail.
  fs::create_directories(root_ / "environments.yaml.tmp" / "x");
  auto saved = save_environments_file(root_, default_environments());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, ErrorKind::Io);
  // The failure comes before environments.yaml itself is touched, so the old text is still
  // complete.
  EXPECT_EQ(read_file(root_ / "environments.yaml"), "activeId: old\nprofiles: []\n");
}

}  // namespace
}  // namespace harbinet
