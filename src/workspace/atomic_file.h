#pragma once
// The one writer of every stored file: the bytes go to "<name>.tmp" beside
// the target, are flushed to disk, and the temporary file is renamed over
// the target, so a reader sees the old file or the new one, never a mix.
#include <filesystem>
#include <string_view>

#include "model/app_error.h"
#include "model/result.h"

namespace harbinet {

// Mode of ordinary files (before the process umask).
inline constexpr unsigned kDefaultFileMode = 0666;
// Mode of files that hold secrets (settings, environments): owner only.
inline constexpr unsigned kSecretFileMode = 0600;

// Writes `bytes` to dir/file_name:
//   1. creates `dir` with every missing parent;
//   2. writes "<file_name>.tmp" in `dir`, created anew with `mode` (an old
//      temporary file is removed first, a symbolic link there is never
//      followed), and flushes it to disk;
//   3. renames it over dir/file_name.
// The first step that fails ends the write with an IO_ERROR; a temporary
// file written in step 2 stays when the rename fails. Writers of the same
// target in this process take turns, so two of them never share one
// temporary file.
AppResult<Unit> write_file_atomic(const std::filesystem::path& dir, std::string_view file_name,
                                  std::string_view bytes, unsigned mode = kDefaultFileMode);

}  // namespace harbinet
