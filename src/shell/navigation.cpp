/*
 * Sorts each navigation by its target, then by whether the user clicked.
 */
#include "src/shell/navigation.h"

#include <string>

#include "src/shell/config.h"
#include "src/shell/permissions.h"

namespace harbinet::shell {

bool is_own_page(std::string_view uri) {
  const std::string prefix = std::string(kOrigin) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

NavigationVerdict decide_navigation(std::string_view uri, bool new_window, bool user_link_click) {
  if (!new_window && is_own_page(uri)) return NavigationVerdict::Allow;
  if (user_link_click && url_in_opener_scope(uri)) return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Deny;
}

}  // namespace harbinet::shell
