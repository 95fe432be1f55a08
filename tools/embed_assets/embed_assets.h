#pragma once
// harbinet-embed-assets: turns a folder of front-end files (the build output
// of ui/) into a C++ source that defines the shell's asset table
// (src/shell/assets.h). Every regular file below the folder becomes one
// entry, its path the file's path relative to the folder with a leading
// "/", its content compressed with Brotli. Names that begin with "." are
// left out, as are links that lead outside the folder.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"

namespace harbinet::embed {

struct EmbeddedFile {
  std::string path;        // "/assets/index-BO0x4aJZ.js"
  std::string compressed;  // Brotli stream
  std::size_t raw_size = 0;
};

std::string brotli_compress(std::string_view data, int quality = 11);

// Every file of `dir`, sorted by path.
Result<std::vector<EmbeddedFile>, std::string> collect_assets(const std::filesystem::path& dir, int quality = 11);

// The C++ source of the table; `origin` is named in its header comment.
std::string table_source(const std::vector<EmbeddedFile>& files, std::string_view origin);

// Writes `text` to `path` unless the file already holds exactly that text
// (so that an unchanged table does not rebuild). Answers whether it wrote.
Result<bool, std::string> write_if_changed(const std::filesystem::path& path, std::string_view text);

}  // namespace harbinet::embed
