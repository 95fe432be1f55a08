#pragma once
// The bodies of the workspace commands: "init_workspace", "list_collections",
// "save_collection", "trash_collection", "load_environments" and
// "save_environments". Each reads its arguments from the call, reads the
// workspace files afresh and answers the record or the first AppError of
// its steps.
#include "src/commands/call.h"

namespace harbinet {

class AppState;

namespace commands {

void init_workspace(Call& call, AppState& state);
void list_collections(Call& call, AppState& state);
void save_collection(Call& call, AppState& state);
void trash_collection(Call& call, AppState& state);
void load_environments(Call& call, AppState& state);
void save_environments(Call& call, AppState& state);

}  // namespace commands
}  // namespace harbinet
