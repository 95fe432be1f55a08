#include "src/commands/workspace_commands.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "model/text.h"
#include "src/commands/answer.h"
#include "src/commands/args.h"
#include "src/state/app_state.h"
#include "src/workspace/environments.h"
#include "src/workspace/workspace_root.h"
#include "src/workspace/yaml_store.h"

namespace harbinet::commands {

namespace {

// The folder at `root` made ready and read: its collections (with the files
// left out), its environments; the first failure is answered.
AppResult<WorkspaceInfo> read_workspace(const std::filesystem::path& root) {
  if (auto ready = ensure_workspace(root); !ready) return unexpected(std::move(ready).error());
  auto listing = scan_collection_files(root);
  if (!listing) return unexpected(std::move(listing).error());
  auto environments = load_environments_file(root);
  if (!environments) return unexpected(std::move(environments).error());
  return WorkspaceInfo{root.string(), std::move(listing->collections), std::move(environments).value(),
                       std::move(listing->skipped)};
}

// A non-blank customPath is stored in the settings first (a failed save
// touches no folder) and is then the root. It is refused before anything
// when it holds a NUL character (the system would cut the path there), and
// a relative one is made absolute against the current folder: stored as
// given it would name another folder whenever the program starts elsewhere.
// Otherwise the root is the one the current settings name.
//
// Should the new folder not be read (a path under a file, a folder that
// cannot be created, an environments file that does not read), the previous
// folder is stored again: the caller keeps showing the previous folder, so
// its later saves must go there, not over the files of the folder that
// failed; and a bad path must not stay in the settings, where every later
// workspace command, also after a restart, would fail on it.
AppResult<WorkspaceInfo> init_workspace_at(AppState& state, const std::optional<std::string>& custom_path) {
  if (!custom_path || is_blank(*custom_path)) return read_workspace(workspace_root(state.current_settings()));

  if (auto checked = refuse_nul_in_path(*custom_path); !checked) return unexpected(std::move(checked).error());
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::absolute(std::filesystem::path(*custom_path), ec);
  if (ec) return unexpected(AppError::io(io_error_text(ec.value())));
  const AppSettings previous = state.current_settings();
  AppSettings updated = previous;
  updated.workspacePath = root.string();
  if (auto saved = state.settings_store.save_settings_file(updated); !saved) return unexpected(std::move(saved).error());

  auto info = read_workspace(root);
  if (!info) {
    AppSettings restored = state.current_settings();
    restored.workspacePath = previous.workspacePath;
    (void)state.settings_store.save_settings_file(restored);  // the folder's own fault is the answer
  }
  return info;
}

// The root of the current settings, made ready for a store command.
AppResult<std::filesystem::path> ready_root(AppState& state) {
  auto root = workspace_root(state.current_settings());
  if (auto ready = ensure_workspace(root); !ready) return unexpected(std::move(ready).error());
  return root;
}

}  // namespace

void init_workspace(Call& call, AppState& state) {
  auto custom_path = read_text_or_null(call, "customPath");
  if (!custom_path) return reject_invalid_args(call, custom_path.error());
  answer_result(call, init_workspace_at(state, *custom_path));
}

void list_collections(Call& call, AppState& state) {
  auto root = ready_root(state);
  if (!root) return reject_with(call, root.error());
  answer_result(call, list_collection_files(*root));
}

void save_collection(Call& call, AppState& state) {
  auto collection = read_arg<CollectionFile>(call, "collection");
  if (!collection) return reject_invalid_args(call, collection.error());
  auto root = ready_root(state);
  if (!root) return reject_with(call, root.error());
  answer_result(call, save_collection_file(*root, *collection));
}

void trash_collection(Call& call, AppState& state) {
  auto file_name = read_arg<std::string>(call, "fileName");
  if (!file_name) return reject_invalid_args(call, file_name.error());
  auto trashed = trash_collection_file(workspace_root(state.current_settings()), *file_name);
  if (!trashed) return reject_with(call, trashed.error());
  resolve_unit(call);
}

void load_environments(Call& call, AppState& state) {
  auto root = ready_root(state);
  if (!root) return reject_with(call, root.error());
  answer_result(call, load_environments_file(*root));
}

void save_environments(Call& call, AppState& state) {
  auto environments = read_arg<EnvironmentsFile>(call, "environments");
  if (!environments) return reject_invalid_args(call, environments.error());
  auto root = ready_root(state);
  if (!root) return reject_with(call, root.error());
  answer_result(call, save_environments_file(*root, *environments));
}

}  // namespace harbinet::commands
