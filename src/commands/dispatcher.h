#pragma once
// The dispatcher: finds a command by its exact, case-sensitive name and
// hands it the whole call. Only commands whose bodies exist are in the
// table; any other name is left to the shell, which answers it with
// not_found_text (args.h). The commands that work on the workspace's and
// the settings' files, and the settings accessors, run on the runtime, one
// after another (file_queue.h); the other synchronous commands run on the
// delivering thread.
#include <memory>
#include <string_view>
#include <vector>

#include "src/commands/call.h"
#include "src/commands/context.h"
#include "src/commands/file_queue.h"

namespace harbinet {

class Dispatcher {
 public:
  explicit Dispatcher(CommandContext ctx);

  // A known name: the call moves to its command (which answers it, now or
  // later from the runtime) and true is answered. An unknown name: `call`
  // is left untouched and false is answered.
  bool dispatch(std::unique_ptr<Call>& call) const;

  // The names of every command in the table, in table order.
  static std::vector<std::string_view> command_names();
  // Whether `name` is one of the commands that run on the file queue.
  static bool runs_on_file_queue(std::string_view name);

  const CommandContext& context() const noexcept { return ctx_; }

 private:
  CommandContext ctx_;
  // Without a runtime (tests of the bodies) file commands run in place.
  std::shared_ptr<FileQueue> files_;
};

}  // namespace harbinet
