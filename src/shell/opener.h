#pragma once
// Plugin 6, the opener: hands URLs to the desktop's default handler, only
// within the scopes mailto:, tel:, http:// and https://.
//   "opener:open_url" {url}              null, or a plain-text refusal
//   "opener:reveal_item_in_dir" {path}   opens the folder that holds path
// Links that the user clicks in the page go the same way (see window.cpp).
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "model/result.h"
#include "src/shell/plugin.h"

namespace harbinet::shell {

// "url {} is outside the opener's scope".
std::string opener_scope_text(std::string_view url);

// Opens `url` with the default handler when it is in scope.
Result<std::monostate, std::string> open_external_url(std::string_view url);

std::unique_ptr<ShellPlugin> make_opener_plugin();

}  // namespace harbinet::shell
