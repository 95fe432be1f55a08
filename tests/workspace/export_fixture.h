/*
 * Builds one in-memory collection of nine requests that between them use every auth and body form
 * the exporter tests look at, along with disabled, blank and oddly spaced input. The expected
 * texts repeat these literals exactly and pick requests by position, so changing a value or the
 * order here changes results in the Markdown, Postman and OpenAPI tests alike.
 */
#pragma once
#include "model/records.h"
namespace harbinet::testing {

// One collection that takes every branch of the three exporters.
inline CollectionFile every_branch() {
  CollectionFile c;
  c.id = "col-1";
  c.name = "Every Branch";
  c.fileName = "every-branch.yaml";
  // The outer blanks matter: Markdown prints this text trimmed, OpenAPI keeps it as written.
  c.description = "  Users and notes.\nSecond line.  ";

  HttpRequestSpec list;
  list.id = "r1";
  list.name = "List users";
  list.method = "get";
  list.url = "{{baseUrl}}/users?active=1";
  // Only page is both enabled and named, so it alone reaches the Markdown table and the OpenAPI
  // parameters.
  list.params = {{"page", "2", true}, {"off", "x", false}, {" ", "blank", true}};
  list.headers = {{"Accept", "application/json", true},
                  {"Authorization", "{{token}}", true},
                  {"X-Api-Key", "Bearer {{key}}", true},
                  {"X-Trace", "t|1", true},
                  {"X-Off", "1", false},
                  {"  ", "blank", true}};
  list.auth = {AuthBearer{"{{token}}"}};
  list.assertions = {{"a1", AssertionKind::StatusEquals, "", "200", true},
                     {"a2", AssertionKind::HeaderExists, "x-id", "", false}};
  list.extractors = {{"e1", true, "id", ExtractorSource::JsonPath, "$.items[0].id", "userId", false},
                     {"e2", false, "tok", ExtractorSource::Header, "X-Token", "tok", true}};

  HttpRequestSpec create;
  create.id = "r2";
  create.name = "Create user";
  create.method = "POST";
  create.url = "https://user:pw@API.Example.test:8443/v1/users/{id}?x=1#frag";
  create.headers = {{"Content-Type", "application/json", true}, {"Cookie", "sid=abc", true}};
  create.auth = {AuthBasic{"admin", "s3cret"}};
  create.body = {BodyJson{R"({"name":"Ann","age":30,"score":1.0,"big":1e16,"tags":[{"k":"v"}],"none":null,"ok":true,"empty":[],"port":"8080"})"}};

  HttpRequestSpec note;
  note.id = "r3";
  note.name = "Upload note";
  note.method = "PUT";
  note.url = "/notes";
  note.auth = {AuthApiKey{"X-Key", "k-123", "query"}};
  note.body = {BodyRaw{"a|b", " text/csv "}};

  HttpRequestSpec read_note;
  read_note.id = "r4";
  read_note.name = "Read note";
  read_note.method = " Get ";
  read_note.url = "/notes";
  read_note.body = {BodyRaw{"plain", ""}};

  HttpRequestSpec login;
  login.id = "r5";
  login.name = "Login form";
  login.method = "patch";
  login.url = "notes/1";
  login.body = {BodyForm{{{"user", "ann", true}, {"pass", "pw", false}, {" ", "blank", true}}}};

  HttpRequestSpec query;
  query.id = "r6";
  query.name = "Query";
  query.method = "POST";
  query.url = "{{baseUrl}}";
  query.body = {BodyGraphql{"{ me { id } }", "{\"x\":1}"}};

  HttpRequestSpec broken;
  broken.id = "r7";
  broken.name = "Broken json";
  broken.method = "delete";
  broken.url = "{{baseUrl}}/users/broken";
  // Without quotes round {{id}} this is not valid JSON, so OpenAPI gives a bare object schema and
  // no example.
  broken.body = {BodyJson{"{\"id\": {{id}}}"}};

  HttpRequestSpec old_health;
  old_health.id = "r8";
  old_health.name = "Old health";
  old_health.method = "GET";
  old_health.url = "{{baseUrl}}/health";

  HttpRequestSpec health;
  health.id = "r9";
  health.name = "Health";
  health.method = "GET";
  // The blank still yields the path /health, so this request collides with old_health.
  health.url = "{{baseUrl}} health";

  // old_health must stand before health, because the later request wins the shared GET /health
  // operation.
  c.requests = {list, create, note, read_note, login, query, broken, old_health, health};
  return c;
}

}  // namespace harbinet::testing
