#pragma once
// OpenAPI 3.0.3 export: a collection as one YAML document, each request one
// operation under its path, with a single server for the whole document.
// Credential values are never written; sensitive headers are left out when
// masking is on.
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

// A request URL split into its server and its path key: an absolute URL by
// the URL rules (scheme, host and non-default port; the path, "/" when
// empty); else a leading placeholder ending at the first "}}"; else a bare
// path with an empty server. Anything after the first "?" is dropped.
std::pair<std::string, std::string> openapi_server_and_path(std::string_view url);

// A schema derived from one example value; only a list's first element is
// looked at.
nlohmann::json infer_json_schema(const nlohmann::json& value);

// The YAML text of the document.
AppResult<std::string> export_openapi(const CollectionFile& collection, bool mask, const SecretMask& secrets = {});

}  // namespace harbinet
