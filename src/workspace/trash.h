#pragma once
// Moving a file to the desktop's trash (the freedesktop.org trash, through
// GIO). GIO is loaded on first use only: a process that never trashes a file
// (the headless shell answering one call) does not pay for loading it.
//
//   if (auto r = move_to_trash("/ws/collections/a.yaml"); !r) show(r.error());
#include <string>

#include "model/result.h"

namespace harbinet {

// Unit once the file is in the trash; otherwise the reason, as GIO gives it
// (or why GIO could not be loaded).
Result<Unit, std::string> move_to_trash(const std::string& path);

}  // namespace harbinet
