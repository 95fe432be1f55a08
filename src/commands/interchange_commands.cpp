/*
 * Turns a call's arguments into typed values, hands them to the workspace function of the same
 * name and answers with its result, value or error. Arguments are read one at a time before that
 * function runs, so the first malformed one rejects the call with no work begun. Import and export
 * take the workspace root from the settings current at that moment.
 */
#include "src/commands/interchange_commands.h"

#include <string>

#include "src/commands/answer.h"
#include "src/commands/args.h"
#include "src/state/app_state.h"
#include "src/workspace/export.h"
#include "src/workspace/import.h"
#include "src/workspace/workspace_root.h"

namespace harbinet::commands {

void import_spec_collection(Call& call, AppState& state) {
  auto raw_spec = read_arg<std::string>(call, "rawSpec");
  if (!raw_spec) return reject_invalid_args(call, raw_spec.error());
  // The harbinet:: prefix is needed: the bare name would find this command, which hides the
  // workspace function.
  answer_result(call, harbinet::import_spec_collection(workspace_root(state.current_settings()), *raw_spec));
}

void export_collection_spec(Call& call, AppState& state) {
  auto collection_id = read_arg<std::string>(call, "collectionId");
  if (!collection_id) return reject_invalid_args(call, collection_id.error());
  auto format = read_arg<ExportFormat>(call, "format");
  if (!format) return reject_invalid_args(call, format.error());
  auto mask = read_arg<bool>(call, "maskSecrets");
  if (!mask) return reject_invalid_args(call, mask.error());
  answer_result(call, harbinet::export_collection_spec(workspace_root(state.current_settings()), *collection_id,
                                                       *format, *mask));
}

void save_exported_spec(Call& call) {
  auto file_path = read_arg<std::string>(call, "filePath");
  if (!file_path) return reject_invalid_args(call, file_path.error());
  auto content = read_arg<std::string>(call, "content");
  if (!content) return reject_invalid_args(call, content.error());
  // The path is used as the call gives it, not joined to the workspace root.
  answer_result(call, harbinet::save_exported_spec(*file_path, *content));
}

}  // namespace harbinet::commands
