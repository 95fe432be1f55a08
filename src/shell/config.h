#pragma once
// The application context: what the desktop shell is built from. The
// product's identity, the one window, the content security policy the page
// runs under, the window's permissions, the updater's settings and the
// table of embedded front-end files. It is made once at start-up (on a
// thread of its own, see app.h) and does not change afterwards.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "src/shell/assets.h"
#include "src/shell/permissions.h"

namespace harbinet::shell {

// The product's name in the local language (zh-CN), as the window title and
// the page's subtitle show it.
inline constexpr std::string_view kLocalProductName = "Zorbl API 工作台";
inline constexpr std::string_view kPublisher = "Harbinet";
inline constexpr std::string_view kDescriptionTail =
    "a local-first, version-control-friendly multi-protocol API workbench with a capture proxy, a mock "
    "server and load benchmarking";

// The scheme the page is served under and its one host:
// harbinet://app/index.html.
inline constexpr std::string_view kScheme = "harbinet";
inline constexpr std::string_view kOrigin = "harbinet://app";
inline constexpr std::string_view kStartPath = "/index.html";

// "Harbinet — Zorbl API 工作台".
std::string window_title();
// "Harbinet (Zorbl API 工作台) — a local-first ...".
std::string package_description();
// "harbinet://app/index.html".
std::string start_url();

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowConfig {
  std::string label{kMainWindowLabel};
  std::string title = window_title();
  std::string page{kStartPath};
  int width = 1360;
  int height = 860;
  int min_width = 1024;
  int min_height = 680;
  bool centered = true;
  Rgba background{248, 250, 252, 255};  // #f8fafc, the light theme's page colour
};

// The updater's manifest URL and signature key: our release defaults, unless
// HARBINET_UPDATER_ENDPOINT or HARBINET_UPDATER_PUBKEY is set (and not empty)
// when the context is generated; the endpoint variable then gives the one
// manifest URL, the key variable the key in any form the updater reads.
inline constexpr const char* kUpdaterEndpointVariable = "HARBINET_UPDATER_ENDPOINT";
inline constexpr const char* kUpdaterPubkeyVariable = "HARBINET_UPDATER_PUBKEY";

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
};

// The content security policy, one text, directives separated by "; ".
std::string content_security_policy();

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::string csp;
  PermissionSet permissions;
  UpdaterConfig updater;
  const AssetTable* assets = nullptr;
};

// Builds the context around `assets`; fails (with the reason) when the table
// cannot serve the start page.
Result<AppContext, std::string> generate_context(const AssetTable& assets);

}  // namespace harbinet::shell
