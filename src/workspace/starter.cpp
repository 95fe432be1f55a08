// The content of a new workspace.
#include "src/workspace/environments.h"

namespace harbinet {

// Each profile defines the same two names, baseUrl and apiToken, so the placeholders in
// starter_collection find an entry in whichever profile is active.
EnvironmentsFile default_environments() {
  auto profile = [](const char* id, const char* name, const char* base_url, const char* token) {
    return EnvironmentProfile{id,
                              name,
                              {EnvVariable{"baseUrl", base_url, false, true},
                               EnvVariable{"apiToken", token, true, true}}};
  };
  EnvironmentsFile envs;
  // Refers to a profile by its id, not its name, so it has to match one of the ids listed below.
  envs.activeId = "dev";
  envs.profiles = {
      profile("dev", "Dev", "http://127.0.0.1:9099", "zz-tst-mock-creds"),
      profile("staging", "Staging", "https://staging.example.com", ""),
      profile("prod", "Prod", "https://api.example.com", ""),
  };
  return envs;
}

// ensure_workspace saves this record when the collections folder holds no collection file. The ids
// are fixed texts rather than new UUIDs, so each call builds the same record.
CollectionFile starter_collection() {
  HttpRequestSpec health;
  health.id = "req-health";
  health.name = "Health Check";
  health.method = "GET";
  health.url = "{{baseUrl}}/api/health";
  health.headers = {KeyValueItem{"Accept", "application/json", true}};
  health.auth = AuthConfig{AuthNone{}};
  health.body = BodyConfig{BodyNone{}};
  // Assertion ids run on across both requests, a1 to a3, so none repeats within the collection.
  health.assertions = {
      AssertionRule{"a1", AssertionKind::StatusEquals, "", "200", true},
      AssertionRule{"a2", AssertionKind::JsonFieldEquals, "status", "ok", true},
  };
  health.timeoutMs = 15000;
  health.followRedirects = true;

  HttpRequestSpec create;
  create.id = "req-create-item";
  create.name = "Create Resource";
  create.method = "POST";
  create.url = "{{baseUrl}}/api/items";
  create.headers = {KeyValueItem{"Content-Type", "application/json", true}};
  create.auth = AuthConfig{AuthBearer{"{{apiToken}}"}};
  create.body = BodyConfig{BodyJson{"{\n  \"name\": \"zorbl-probe\",\n  \"active\": true\n}"}};
  create.assertions = {AssertionRule{"a3", AssertionKind::DurationLt, "", "1000", true}};
  create.timeoutMs = 15000;
  create.followRedirects = true;

  CollectionFile c;
  c.id = "starter-api";
  c.name = "Starter API";
  // Not blank, so save_collection_file takes this name as it stands instead of deriving one from
  // the collection name.
  c.fileName = "starter-api.yaml";
  c.description = "Git-friendly YAML collection for quick Harbinet verification.";
  c.requests = {health, create};
  return c;
}

}  // namespace harbinet
