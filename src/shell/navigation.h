#pragma once
// What the web view may load. Only our own pages (harbinet://app/...) are
// shown; nothing opens a new window. A link the user clicks to a URL in the
// opener's scope (mailto:, tel:, http://, https://) goes to the desktop's
// default handler instead; everything else (a dropped file, a script's
// navigation elsewhere, about:blank) is refused.
#include <string_view>

namespace harbinet::shell {

enum class NavigationVerdict { Allow, OpenExternally, Deny };

// Whether `uri` is one of our own pages.
bool is_own_page(std::string_view uri);

NavigationVerdict decide_navigation(std::string_view uri, bool new_window, bool user_link_click);

}  // namespace harbinet::shell
