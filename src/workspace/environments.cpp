/*
 * Loads and saves the environments file of a workspace; loading a missing file goes through the
 * save path, so the defaults are on disk before the caller gets them.
 */
#include "src/workspace/environments.h"

#include <utility>

#include "model/wire.h"
#include "src/workspace/atomic_file.h"
#include "src/workspace/yaml_store.h"

namespace harbinet {

AppResult<EnvironmentsFile> load_environments_file(const std::filesystem::path& root) {
  const auto path = root / kEnvironmentsFileName;
  auto exists = path_exists(path);
  if (!exists) return unexpected(std::move(exists).error());
  // A failed write is returned as the error, without the defaults.
  if (!*exists) return save_environments_file(root, default_environments());

  auto text = read_workspace_file(root, path);
  if (!text) return unexpected(std::move(text).error());
  auto envs = wire::read_yaml<EnvironmentsFile>(*text);
  // Text that cannot be read is an error too; the defaults do not replace it.
  if (!envs) return unexpected(AppError::yaml(std::move(envs).error()));
  return std::move(envs).value();
}

AppResult<EnvironmentsFile> save_environments_file(const std::filesystem::path& root,
                                                   const EnvironmentsFile& environments) {
  const std::string yaml = wire::to_yaml(environments);
  auto written = write_file_atomic(root, kEnvironmentsFileName, yaml, kSecretFileMode);  // holds secrets
  if (!written) return unexpected(std::move(written).error());
  return environments;
}

}  // namespace harbinet
