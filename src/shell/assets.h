#pragma once
// The embedded front-end files: a table from path ("/index.html",
// "/assets/index-….js") to the file's Brotli-compressed bytes, generated at
// build time by harbinet-embed-assets, and the answers the shell's scheme
// handler gives from it.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/result.h"

namespace harbinet::shell {

struct Asset {
  std::string_view path;  // begins with "/"
  const unsigned char* data = nullptr;
  std::size_t size = 0;      // compressed bytes
  std::size_t raw_size = 0;  // bytes after decompression
};

// Entries sorted by path, each path once.
struct AssetTable {
  const Asset* entries = nullptr;
  std::size_t count = 0;
};

// The table compiled into the executable (the generated source defines it).
const AssetTable& embedded_assets();

// The entry with exactly this path, or null.
const Asset* find_asset(const AssetTable& table, std::string_view path);

// The file's bytes; fails when they are not a whole Brotli stream of
// raw_size bytes.
Result<std::string, std::string> decompress_asset(const Asset& asset);

// The content type for a path, by its extension (case-insensitive);
// "application/octet-stream" for an unknown one.
std::string_view content_type_for(std::string_view path);

struct AssetResponse {
  int status = 200;
  std::string reason;  // "OK", "Not Found", "Method Not Allowed"
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

// The answer to a request for `request_path` (the URI's path, percent-encoded
// as it came) under the policy `csp`: "/" means "/index.html"; any other
// path is looked up as it is after percent-decoding. A path that is not in
// the table (or does not decode) is a 404 with a plain-text body, never
// another file. Every answer carries the policy and nosniff.
AssetResponse serve_asset(const AssetTable& table, std::string_view method, std::string_view request_path,
                          std::string_view csp);

}  // namespace harbinet::shell
