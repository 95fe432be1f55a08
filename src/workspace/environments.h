#pragma once
// The environments file "environments.yaml" of a workspace, and the content
// that a new workspace starts with.
#include <filesystem>

#include "model/app_error.h"
#include "model/records.h"

namespace harbinet {

// The three starter profiles "dev" (active; the local mock server), "staging"
// and "prod".
EnvironmentsFile default_environments();

// The starter collection "starter-api.yaml": a health check and a create
// request against the mock server's two default rules.
CollectionFile starter_collection();

// root/"environments.yaml" as read; when the file is missing, the default
// environments, written first. Nothing is merged in or validated.
AppResult<EnvironmentsFile> load_environments_file(const std::filesystem::path& root);

// Writes root/"environments.yaml" whole (mode 0600: it holds secrets) and
// answers a copy of what was written.
AppResult<EnvironmentsFile> save_environments_file(const std::filesystem::path& root,
                                                   const EnvironmentsFile& environments);

}  // namespace harbinet
