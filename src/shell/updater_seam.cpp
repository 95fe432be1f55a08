// Stands in for the updater plugin until src/shell/updater.cpp defines
// make_updater_plugin; remove this file then.
#include "src/shell/updater_seam.h"

namespace harbinet::shell {

namespace {

class NoUpdaterPlugin final : public ShellPlugin {
 public:
  std::string_view name() const override { return "updater"; }
};

}  // namespace

std::unique_ptr<ShellPlugin> make_updater_plugin() { return std::make_unique<NoUpdaterPlugin>(); }

}  // namespace harbinet::shell
