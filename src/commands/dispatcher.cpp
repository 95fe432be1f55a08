/*
 * Maps a command name to the wrapper that runs it and gives that wrapper ownership of the call.
 * Dispatcher::dispatch scans kCommands for the name, then either runs the wrapper on the current
 * thread or posts it to the file queue. The sync wrappers run a body to its end and see that it is
 * answered, while the wrappers named directly in the table receive the owned call and the context
 * themselves. The table also backs the queue lookup and the list of names, so a new command needs
 * its entry there.
 */
#include "src/commands/dispatcher.h"

#include <exception>
#include <string>
#include <utility>

#include "src/commands/args.h"
#include "src/commands/async_call.h"
#include "src/commands/curl_commands.h"
#include "src/commands/http_commands.h"
#include "src/commands/interchange_commands.h"
#include "src/commands/proxy_commands.h"
#include "src/commands/runner_commands.h"
#include "src/commands/mock_commands.h"
#include "src/commands/state_commands.h"
#include "src/commands/stream_commands.h"
#include "src/commands/workspace_commands.h"

namespace harbinet {

namespace {

using Wrapper = void (*)(std::unique_ptr<Call>, const CommandContext&);

// The synchronous wrapper: takes the shared state, runs the body on this
// thread and makes sure the call is answered even if the body throws.
template <void (*Body)(Call&, AppState&)>
void sync_with_state(std::unique_ptr<Call> call, const CommandContext& ctx) {
  // Checked before the body runs because the body takes the state by reference and has no way to
  // see that it is absent.
  if (ctx.state == nullptr) {
    call->reject(json_string(state_missing_text(call->command())));
    return;
  }
  try {
    Body(*call, *ctx.state);
  } catch (const std::exception& e) {
    call->reject(json_string(command_failed_text(call->command(), e.what())));
  } catch (...) {
    call->reject(json_string(command_failed_text(call->command(), "unknown exception")));
  }
  // Covers a body that returned normally without answering. After a throw the call is already
  // answered by the handler above, so this does nothing then.
  if (!call->answered()) call->reject(json_string(command_unanswered_text(call->command())));
}

// The same for the commands that need no shared state.
template <void (*Body)(Call&)>
void sync_no_state(std::unique_ptr<Call> call, const CommandContext&) {
  // A body that answers and then throws keeps its first answer, since Call ignores the later
  // reject.
  try {
    Body(*call);
  } catch (const std::exception& e) {
    call->reject(json_string(command_failed_text(call->command(), e.what())));
  } catch (...) {
    call->reject(json_string(command_failed_text(call->command(), "unknown exception")));
  }
  if (!call->answered()) call->reject(json_string(command_unanswered_text(call->command())));
}

// The wrapper is a plain function pointer: each body is a template argument of its sync wrapper,
// so no closure is stored and the table can be constexpr.
struct Command {
  std::string_view name;
  Wrapper wrapper;
  // Works on the workspace's or the settings' files, or reads what those
  // commands change (the settings, the workspace folder): runs on the file
  // queue, so that such calls keep the order in which they came.
  bool file_work = false;
};

// Names must be unique, because the lookups stop at the first match. The flag is independent of
// the wrapper kind: save_exported_spec takes no shared state but still runs on the file queue.
constexpr Command kCommands[] = {
    {"cancel_benchmark", sync_with_state<commands::cancel_benchmark>},
    {"ws_connect", commands::ws_connect_call},
    {"ws_send", sync_with_state<commands::ws_send>},
    {"ws_disconnect", sync_with_state<commands::ws_disconnect>},
    {"sse_connect", commands::sse_connect_call},
    {"sse_disconnect", sync_with_state<commands::sse_disconnect>},
    {"proxy_start", commands::proxy_start_call},
    {"proxy_stop", sync_with_state<commands::proxy_stop>},
    {"proxy_status", sync_with_state<commands::proxy_status>},
    {"proxy_list_entries", sync_with_state<commands::proxy_list_entries>},
    {"proxy_clear_entries", sync_with_state<commands::proxy_clear_entries>},
    {"mock_stop", sync_with_state<commands::mock_stop>},
    {"mock_status", sync_with_state<commands::mock_status>},
    {"mock_update_rules", sync_with_state<commands::mock_update_rules>},
    {"mock_start", commands::mock_start_call},
    {"send_http_request", commands::send_http_request_call},
    {"run_collection", commands::run_collection_call},
    {"cancel_collection_run", sync_with_state<commands::cancel_collection_run>},
    {"run_benchmark", commands::run_benchmark_call},
    {"get_app_info", sync_with_state<commands::get_app_info>, true},
    {"list_history", sync_with_state<commands::list_history>},
    {"clear_history", sync_with_state<commands::clear_history>},
    {"get_settings", sync_with_state<commands::get_settings>, true},
    {"save_settings", sync_with_state<commands::save_settings>, true},
    {"load_environments", sync_with_state<commands::load_environments>, true},
    {"save_environments", sync_with_state<commands::save_environments>, true},
    {"list_collections", sync_with_state<commands::list_collections>, true},
    {"save_collection", sync_with_state<commands::save_collection>, true},
    {"trash_collection", sync_with_state<commands::trash_collection>, true},
    {"init_workspace", sync_with_state<commands::init_workspace>, true},
    {"export_curl_command", sync_no_state<commands::export_curl_command>},
    {"parse_curl_command", sync_no_state<commands::parse_curl_command>},
    {"import_spec_collection", sync_with_state<commands::import_spec_collection>, true},
    {"export_collection_spec", sync_with_state<commands::export_collection_spec>, true},
    {"save_exported_spec", sync_no_state<commands::save_exported_spec>, true},
};

}  // namespace

// The context is copied, so pointers the caller sets in its own copy later are not seen here. The
// file queue needs a runtime; without one files_ stays null and file commands run directly in
// dispatch.
Dispatcher::Dispatcher(CommandContext ctx)
    : ctx_(ctx), files_(ctx.runtime != nullptr ? std::make_shared<FileQueue>(*ctx.runtime) : nullptr) {}

// True means that a command was found and the call handed over, not that it succeeded or has been
// answered yet. On false the caller still owns the call and has to answer it.
bool Dispatcher::dispatch(std::unique_ptr<Call>& call) const {
  if (!call) return false;
  // This view may point into the call, so it is used only for comparing, before the call is moved
  // away.
  const std::string_view name = call->command();
  for (const Command& c : kCommands) {
    if (c.name == name) {
      // With a runtime, get_settings is posted to the queue, while list_history, which lacks the
      // flag, starts on the calling thread.
      if (c.file_work && files_) {
        files_->post(c.wrapper, std::move(call), ctx_);
      } else {
        c.wrapper(std::move(call), ctx_);
      }
      return true;
    }
  }
  return false;
}

// An unknown name gives false, the same as a known command without file work. The result reflects
// the table alone, not whether this dispatcher has a queue.
bool Dispatcher::runs_on_file_queue(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return c.file_work;
  }
  return false;
}

// The views refer to string literals, so they stay valid for the whole program; the order is that
// of the table.
std::vector<std::string_view> Dispatcher::command_names() {
  std::vector<std::string_view> out;
  for (const Command& c : kCommands) out.push_back(c.name);
  return out;
}

}  // namespace harbinet
