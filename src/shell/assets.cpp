/*
 * Answers requests for the embedded front-end files. serve_asset drives the rest: it checks the
 * method, decodes the path, finds the entry by binary search, unpacks it and picks a content type
 * from the extension. A step that fails ends in a short plain-text answer with status 405, 404 or
 * 500. No result is kept between calls, so each request decompresses its file afresh.
 */
#include "src/shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "model/text.h"

namespace harbinet::shell {

namespace {

struct TypeRow {
  std::string_view extension;
  std::string_view type;
};

// Extensions are in lower case and without the dot, because content_type_for lowers the path's
// extension before comparing; a row "PNG" would not match.
constexpr TypeRow kTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' needs two hex digits after it, or the whole path is refused: "%2F" gives 2 * 16 + 15 = 47,
// which is '/', while "%4" and "%zz" give nullopt. Decoded bytes are not scanned again, so "%2541"
// becomes "%41".
std::optional<std::string> percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return std::nullopt;
    const int hi = hex_value(in[i + 1]);
    const int lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

AssetResponse plain(int status, std::string reason, std::string body, std::string_view csp) {
  AssetResponse r;
  r.status = status;
  r.reason = std::move(reason);
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  r.headers = {{"Content-Security-Policy", std::string(csp)}, {"X-Content-Type-Options", "nosniff"}};
  return r;
}

}  // namespace

const Asset* find_asset(const AssetTable& table, std::string_view path) {
  const Asset* begin = table.entries;
  const Asset* end = table.entries + table.count;
  // lower_bound gives the first entry not less than the path, so equality must still be checked:
  // among "/a.js" and "/index.html", a search for "/b.js" lands on "/index.html" and returns null.
  const Asset* it = std::lower_bound(begin, end, path, [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == end || it->path != path) return nullptr;
  return it;
}

Result<std::string, std::string> decompress_asset(const Asset& asset) {
  std::string out(asset.raw_size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written: a longer stream fails in
  // the decoder, a shorter one in the size comparison.
  std::size_t decoded = asset.raw_size;
  // An empty file is stored as a stream that decodes to nothing.
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      asset.size, asset.data, &decoded, reinterpret_cast<std::uint8_t*>(out.empty() ? nullptr : out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.raw_size) {
    return unexpected("embedded asset " + std::string(asset.path) + " does not decompress");
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  // The folders are cut off first so that a dot in one is not taken for an extension:
  // "/v1.2/readme" has none.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  const std::string ext = ascii_lower(name.substr(dot + 1));
  for (const TypeRow& row : kTypes) {
    if (row.extension == ext) return row.type;
  }
  return "application/octet-stream";
}

AssetResponse serve_asset(const AssetTable& table, std::string_view method, std::string_view request_path,
                          std::string_view csp) {
  if (!method.empty() && method != "GET" && method != "HEAD") {
    return plain(405, "Method Not Allowed", "method not allowed\n", csp);
  }
  std::optional<std::string> path = percent_decode(request_path);
  if (!path) return plain(404, "Not Found", "not found\n", csp);
  // Tested after decoding, so "%2F" also opens the start page; the content type below is then
  // taken from the replaced path.
  if (path->empty() || *path == "/") *path = "/index.html";

  const Asset* asset = find_asset(table, *path);
  if (asset == nullptr) return plain(404, "Not Found", "not found\n", csp);
  auto bytes = decompress_asset(*asset);
  if (!bytes) return plain(500, "Internal Server Error", bytes.error() + "\n", csp);

  AssetResponse r;
  r.status = 200;
  r.reason = "OK";
  r.content_type = std::string(content_type_for(*path));
  r.body = std::move(bytes).value();
  r.headers = {{"Content-Security-Policy", std::string(csp)},
               {"X-Content-Type-Options", "nosniff"},
               {"Cache-Control", "no-cache"}};
  return r;
}

}  // namespace harbinet::shell
