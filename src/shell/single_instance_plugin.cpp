// Plugin 3, single instance (see single_instance.h).
#include <cstdio>
#include <memory>

#include "src/shell/permissions.h"
#include "src/shell/plugin.h"
#include "src/shell/single_instance.h"

namespace harbinet::shell {

namespace {

// A second launch can be held up this long at most; the result of asking is discarded, so it ends
// with code 0 even when no answer came.
constexpr std::chrono::seconds kAskBound{5};

class SingleInstancePlugin final : public ShellPlugin {
 public:
  std::string_view name() const override { return "single-instance"; }

  // Failing to find a folder or make the claim doesn't stop the start: the program goes on with
  // server_ null, so a further launch may then run beside it.
  InitOutcome init(ShellHost& host) override {
    auto paths = default_instance_paths();
    if (!paths) {
      std::fputs("harbinet: no folder for the instance lock; not checking for another instance\n", stderr);
      return InitOutcome::proceed();
    }
    ShellHost* h = &host;
    // The callback keeps a bare pointer, so the host must outlive server_. The null context means
    // requests arrive on GLib's default one.
    auto claim = claim_instance(*paths, nullptr, [h] { on_second_launch(*h); });
    if (!claim) {
      std::fprintf(stderr, "harbinet: single-instance check unavailable: %s\n", claim.error().c_str());
      return InitOutcome::proceed();
    }
    if (!claim->primary) {
      (void)ask_primary_to_show(*paths, kAskBound);
      return InitOutcome::exit(0);
    }
    server_ = std::move(claim->server);
    return InitOutcome::proceed();
  }

  // hand_over() has to run before the reset, because only then does the server's destructor leave
  // the lock and listener open for the next image.
  void exited(ShellHost& host) override {
    // A restart keeps the claim: the next image takes it up.
    if (server_ && host.restart_requested()) host.pass_to_restart(kInstanceHandoverVariable, server_->hand_over());
    server_.reset();
  }

 private:
  // Un-minimise, show, focus window "main"; without it, nothing.
  static void on_second_launch(ShellHost& host) {
    GtkWindow* w = host.window(kMainWindowLabel);
    if (w == nullptr) return;
    gtk_window_deiconify(w);
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_present(w);
  }

  std::unique_ptr<InstanceServer> server_;
};

}  // namespace

std::unique_ptr<ShellPlugin> make_single_instance_plugin() { return std::make_unique<SingleInstancePlugin>(); }

}  // namespace harbinet::shell
