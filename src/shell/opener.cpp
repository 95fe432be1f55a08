/*
 * Both commands and open_external_url end in launch_uri, which hands a URI to GIO and turns a
 * failure into text. launch_uri checks no scope itself: open_external_url does so before calling
 * it, while the reveal command passes a file URI built from a path it has found to exist.
 */
#include "src/shell/opener.h"

#include <gio/gio.h>

#include <filesystem>
#include <utility>

#include "src/commands/args.h"
#include "src/shell/engine_env.h"
#include "src/shell/permissions.h"

namespace harbinet::shell {

namespace {

Result<std::monostate, std::string> launch_uri(const std::string& uri) {
  GError* error = nullptr;
  GAppLaunchContext* context = g_app_launch_context_new();
  // Has to come before the launch, since the started program gets its environment from the context
  // at that moment.
  keep_engine_environment_out(context);
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (!launched) {
    // The message is copied because g_clear_error frees it.
    std::string why = error != nullptr ? error->message : "no handler";
    g_clear_error(&error);
    return unexpected("cannot open " + uri + ": " + why);
  }
  return std::monostate{};
}

class OpenerPlugin final : public ShellPlugin {
 public:
  std::string_view name() const override { return "opener"; }
  void add_commands(ShellCommandTable& table, ShellHost&) override {
    table["opener:open_url"] = [](std::unique_ptr<Call> call) {
      auto url = read_arg<std::string>(*call, "url");
      if (!url) return reject_invalid_args(*call, url.error());
      auto opened = open_external_url(*url);
      if (!opened) return (void)call->reject(json_string(opened.error()));
      call->resolve("null");
    };
    table["opener:reveal_item_in_dir"] = [](std::unique_ptr<Call> call) {
      auto path = read_arg<std::string>(*call, "path");
      if (!path) return reject_invalid_args(*call, path.error());
      namespace fs = std::filesystem;
      std::error_code ec;
      const fs::path p = fs::absolute(*path, ec);
      // The item itself is tested, as only its parent gets opened and that could exist without it.
      if (ec || !fs::exists(p, ec)) return (void)call->reject(json_string("no such file or folder: " + *path));
      // For /home/a/x.yaml this opens /home/a.
      GFile* folder = g_file_new_for_path(p.parent_path().c_str());
      char* uri = g_file_get_uri(folder);
      auto opened = launch_uri(uri);
      // g_file_get_uri returns a string the caller owns; launch_uri worked on its own std::string
      // copy.
      g_free(uri);
      g_object_unref(folder);
      if (!opened) return (void)call->reject(json_string(opened.error()));
      call->resolve("null");
    };
  }
};

}  // namespace

std::string opener_scope_text(std::string_view url) {
  std::string out = "url ";
  out += url;
  out += " is outside the opener's scope";
  return out;
}

Result<std::monostate, std::string> open_external_url(std::string_view url) {
  if (!url_in_opener_scope(url)) return unexpected(opener_scope_text(url));
  return launch_uri(std::string(url));
}

std::unique_ptr<ShellPlugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace harbinet::shell
