#pragma once
// Spec import: the text of a Postman v2.1 collection or of an OpenAPI 3.0
// document (JSON or YAML) becomes one new collection. The import is
// forgiving: every field is optional, a field of the wrong type counts as
// absent, references are not followed and placeholders stay as text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/app_error.h"
#include "model/records.h"

namespace harbinet {

inline constexpr std::string_view kImportedPostmanName = "Imported Postman Collection";
inline constexpr std::string_view kImportedOpenApiName = "Imported OpenAPI Spec";

// The record for `raw_spec` with fresh ids; touches no file.
//   INVALID_INPUT "spec input is empty"                 blank text
//   INVALID_INPUT "not valid JSON or YAML: {}"          neither parses (the YAML fault)
//   INVALID_INPUT "unrecognized spec format (...)"      not an object, or no format found
//   JSON_ERROR / YAML_ERROR                             a well-formed document past the
//                                                       nesting or alias-expansion caps
AppResult<CollectionFile> import_spec(std::string_view raw_spec);

// Appends the requests of a Postman item list; folders recurse with their
// names joined to `prefix` by " / ".
void import_postman_items(const nlohmann::json& items, std::string_view prefix,
                          std::vector<HttpRequestSpec>& requests);

// One element of a Postman key/value list: an object with a text "key".
std::optional<KeyValueItem> read_postman_key_value(const nlohmann::json& element);

// The command body: imports `raw_spec` (a bad document fails before the
// workspace is touched), prepares the workspace and saves the collection
// under a name derived from its own; a file of that name that holds another
// collection is kept, and "<slug>-2.yaml", "-3", ... is taken instead.
AppResult<CollectionFile> import_spec_collection(const std::filesystem::path& root,
                                                 std::string_view raw_spec);

}  // namespace harbinet
