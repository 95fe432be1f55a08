#pragma once
// Collection export: Markdown documentation, Postman v2.1 collections
// (export_postman.cpp) and OpenAPI 3.0.3 documents (export_openapi.h), the
// format dispatcher with its file names, the masking of credentials and
// secret values, and saving an exported document where the user chose.
//
// Exports never resolve placeholders. With masking on, credentials and
// sensitive header values become "[REDACTED]" unless they are one single
// placeholder, and the value of every secret variable of the environments
// file (enabled or not) is replaced by "[REDACTED]" wherever it occurs in a
// text that the document carries. That replacement is made on each text
// before it is serialised, so an escaped secret is still found and the
// document's own keys and keywords are never rewritten.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/app_error.h"
#include "model/records.h"

namespace harbinet {

// The published address of the Postman collection format 2.1.0 schema.
inline constexpr std::string_view kPostmanSchemaUrl =
    "https://schema.getpostman.com/json/collection/v2.1.0/collection.json";

// The value of every secret variable with a non-empty value, replaced in
// texts by "[REDACTED]": plain search, left to right, non-overlapping, one
// variable after another in list order (later ones search the text as
// already replaced). A default-made mask, or one made with the flag off,
// changes nothing.
class SecretMask {
 public:
  SecretMask() = default;
  SecretMask(const std::vector<EnvVariable>& variables, bool mask);

  std::string operator()(std::string_view text) const;
  bool empty() const noexcept { return secrets_.empty(); }

 private:
  std::vector<std::string> secrets_;
};

// Every variable of every profile, in profile order and list order.
std::vector<EnvVariable> all_variables(const EnvironmentsFile& environments);

// Full Unicode upper-casing (a method as the exports print it).
std::string unicode_upper(std::string_view text);

// A credential as written: unchanged when the flag is off, when it is blank,
// or when its trimmed text is exactly one placeholder; else "[REDACTED]".
std::string mask_export_value(std::string_view value, bool mask);
// A header value as written: through mask_export_value when the flag is on
// and the header is sensitive, else unchanged.
std::string mask_export_header(const KeyValueItem& header, bool mask);
// What an export writes for a credential or a header value: the text above
// when it was masked, else the stored text with secret values replaced.
std::string masked_credential(std::string_view value, bool mask, const SecretMask& secrets);
std::string masked_header_value(const KeyValueItem& header, bool mask, const SecretMask& secrets);

// ---- Markdown ------------------------------------------------------------------

// Appends a "### {title}" table of the enabled items with a non-blank key,
// or nothing when there is none. Values go through mask_export_header with
// `mask`, then `secrets`, then "|" becomes "\|".
void markdown_kv_table(std::string& out, std::string_view title, const std::vector<KeyValueItem>& items,
                       bool mask, const SecretMask& secrets = {});

// The whole Markdown document of a collection.
std::string export_markdown(const CollectionFile& collection, bool mask, const SecretMask& secrets = {});

// ---- Postman v2.1 (export_postman.cpp) -------------------------------------------

// One header or query parameter entry {"disabled","key","value"}, or null for
// a blank key. The header's value is masked, the parameter's is not.
nlohmann::json postman_header_entry(const KeyValueItem& header, bool mask, const SecretMask& secrets = {});
nlohmann::json postman_query_entry(const KeyValueItem& param, const SecretMask& secrets = {});
// One entry per form field, blank keys and disabled fields included.
nlohmann::json postman_key_values(const std::vector<KeyValueItem>& fields, const SecretMask& secrets = {});
// The pairs of the query that `url` holds as text (from "?" to the fragment
// or the end), form-urlencoded decoded, each enabled; none without "?".
std::vector<KeyValueItem> url_query_items(std::string_view url);
// "key=value" for every enabled item with a non-blank key, as stored.
std::vector<std::string> collect_enabled_pairs(const std::vector<KeyValueItem>& items);

// One request as a Postman item {"name","request"}.
nlohmann::json export_postman(const HttpRequestSpec& request, bool mask, const SecretMask& secrets = {});
// Every request of the collection, in order.
nlohmann::json export_requests(const CollectionFile& collection, bool mask, const SecretMask& secrets = {});
// The whole collection document {"info","item"}.
nlohmann::json postman_collection_document(const CollectionFile& collection, bool mask,
                                           const SecretMask& secrets = {});

// ---- dispatcher and commands ------------------------------------------------------

// The document in `format`, named "<slug>.md", "<slug>.postman_collection.json"
// or "<slug>.openapi.yaml". `variables` supplies the secret values masked when
// `mask` is on.
AppResult<ExportedSpec> export_collection(const CollectionFile& collection,
                                          const std::vector<EnvVariable>& variables, ExportFormat format,
                                          bool mask);

// The command body: prepares the workspace at `root`, finds the collection
// by id or file name ("collection not found: {}") and exports it, with the
// variables of the environments file (none when it cannot be read).
AppResult<ExportedSpec> export_collection_spec(const std::filesystem::path& root, std::string_view collection_id,
                                               ExportFormat format, bool mask);

// Writes `content` to the trimmed `file_path` (creating missing folders) in
// one plain write and answers that path ("file path is empty" when blank).
AppResult<std::string> save_exported_spec(std::string_view file_path, std::string_view content);

}  // namespace harbinet
