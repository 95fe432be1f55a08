#pragma once
// OpenAPI 3.0.3 export: a collection as one YAML document, each request one
// operation under its path with the URL's query and the params as query
// parameters. Every origin is a server; an operation on another origin than
// the first names its own. Credential values are never written; sensitive
// headers are left out when masking is on. Requests that cannot be an
// operation (a method OpenAPI does not know, a method and path that an
// earlier request holds) are named in info.description, never dropped.
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "model/app_error.h"
#include "model/records.h"
#include "src/workspace/export.h"

namespace harbinet {

// The document's server when no request names one (a reserved example
// domain).
inline constexpr std::string_view kOpenApiFallbackServer = "https://api.example.com";

// The line before the list of requests that the document leaves out of
// "paths" because OpenAPI has no key for their method (COPY, PROPFIND, a
// custom token); each follows on a line of its own, "- METHOD url (name)".
inline constexpr std::string_view kOpenApiLeftOutHeading =
    "Requests left out of paths because OpenAPI 3.0 has no such method:";

// The line before the list of requests that the document leaves out of
// "paths" because an earlier request holds the operation of their method
// and path, in the same form.
inline constexpr std::string_view kOpenApiTakenHeading =
    "Requests left out of paths because an earlier request has the same method and path:";

// Whether `key` is one of OpenAPI's eight operation keys (lower case).
bool is_openapi_method(std::string_view key);

// A request URL split into its server and its path key: an absolute URL by
// the URL rules (scheme, host and non-default port; the path, "/" when
// empty), its "{{...}}" placeholders kept as written; else a leading
// placeholder ending at the first "}}"; else a bare path with an empty
// server. Anything after the first "?" is dropped.
std::pair<std::string, std::string> openapi_server_and_path(std::string_view url);

// A schema derived from one example value; only a list's first element is
// looked at.
nlohmann::json infer_json_schema(const nlohmann::json& value);

// The YAML text of the document.
AppResult<std::string> export_openapi(const CollectionFile& collection, bool mask, const SecretMask& secrets = {});

}  // namespace harbinet
