#pragma once
// The bodies of the spec interchange commands: "import_spec_collection" (a
// Postman or OpenAPI document into a stored collection),
// "export_collection_spec" (a stored collection as Markdown, Postman or
// OpenAPI) and "save_exported_spec" (an exported document written where the
// user chose; needs no shared state).
#include "src/commands/call.h"

namespace harbinet {

class AppState;

namespace commands {

void import_spec_collection(Call& call, AppState& state);
void export_collection_spec(Call& call, AppState& state);
void save_exported_spec(Call& call);

}  // namespace commands
}  // namespace harbinet
