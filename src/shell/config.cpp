#include "src/shell/config.h"

#include <cstdlib>
#include <utility>

#include "model/records.h"
#include "src/updater/updater.h"

namespace harbinet::shell {

std::string window_title() {
  std::string out(kProductName);
  out += " — ";
  out += kLocalProductName;
  return out;
}

std::string package_description() {
  std::string out(kProductName);
  out += " (";
  out += kLocalProductName;
  out += ") — ";
  out += kDescriptionTail;
  return out;
}

std::string start_url() {
  std::string out(kOrigin);
  out += kStartPath;
  return out;
}

std::string content_security_policy() {
  // The page's own bridge is a script-message handler, not a request, so the
  // IPC sources in connect-src stand only for the shell's IPC origin; no
  // other origin is reachable from the page apart from 127.0.0.1.
  static constexpr std::string_view kDirectives[] = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' blob: data:",
      "font-src 'self' data:",
      "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost http://127.0.0.1:* ws://127.0.0.1:*",
      "object-src 'none'",
      "base-uri 'self'",
      "frame-ancestors 'none'",
  };
  std::string out;
  for (std::string_view d : kDirectives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

namespace {

// The environment variable's value when it is set and not empty, else `fallback`.
std::string from_environment(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

Result<AppContext, std::string> generate_context(const AssetTable& assets) {
  const Asset* start = find_asset(assets, kStartPath);
  if (start == nullptr) return unexpected(std::string("the asset table has no ") + std::string(kStartPath));
  if (auto page = decompress_asset(*start); !page) return unexpected(std::move(page).error());

  AppContext ctx;
  ctx.product_name = std::string(kProductName);
  ctx.version = std::string(kVersion);
  ctx.identifier = std::string(kAppIdentifier);
  ctx.csp = content_security_policy();
  ctx.permissions = PermissionSet::for_main_window();
  ctx.updater.endpoints = {from_environment(kUpdaterEndpointVariable, updater::kDefaultEndpoint)};
  ctx.updater.pubkey = from_environment(kUpdaterPubkeyVariable, updater::kDefaultPublicKey);
  ctx.assets = &assets;
  return ctx;
}

}  // namespace harbinet::shell
