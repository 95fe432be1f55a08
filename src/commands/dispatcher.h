#pragma once
// The dispatcher: finds a command by its exact, case-sensitive name and
// hands it the whole call. Only commands whose bodies exist are in the
// table; any other name is left to the shell, which answers it with
// not_found_text (args.h).
#include <memory>
#include <string_view>
#include <vector>

#include "src/commands/call.h"
#include "src/commands/context.h"

namespace harbinet {

class Dispatcher {
 public:
  explicit Dispatcher(CommandContext ctx) : ctx_(ctx) {}

  // A known name: the call moves to its command (which answers it, now or
  // later from the runtime) and true is answered. An unknown name: `call`
  // is left untouched and false is answered.
  bool dispatch(std::unique_ptr<Call>& call) const;

  // The names of every command in the table, in table order.
  static std::vector<std::string_view> command_names();

  const CommandContext& context() const noexcept { return ctx_; }

 private:
  CommandContext ctx_;
};

}  // namespace harbinet
