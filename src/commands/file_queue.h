#pragma once
// Where the commands that read and write the workspace's and the settings'
// files run (with the settings accessors, which must see their writes in
// order): on the asynchronous runtime, one after another in the order they
// were delivered.
// A slow or stuck file (a network folder, a device) then holds up only the
// file commands behind it, never the thread that delivers calls (the
// window's main loop, or harbinet-invoke's reader), and never the other
// commands.
#include <memory>

#include "src/commands/call.h"
#include "src/commands/context.h"

namespace harbinet {

class FileQueue {
 public:
  using Wrapper = void (*)(std::unique_ptr<Call>, const CommandContext&);

  // Work runs on `runtime`'s workers, serialised.
  explicit FileQueue(Runtime& runtime);
  ~FileQueue();
  FileQueue(const FileQueue&) = delete;
  FileQueue& operator=(const FileQueue&) = delete;

  // Runs `wrapper` for `call` after the work posted before it. The wrapper
  // answers the call; a call dropped unrun (the runtime stopped first) is
  // destroyed unanswered, and the shell's call answers itself then.
  void post(Wrapper wrapper, std::unique_ptr<Call> call, const CommandContext& ctx);

 private:
  struct Strand;
  std::unique_ptr<Strand> strand_;
};

}  // namespace harbinet
