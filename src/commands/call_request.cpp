#include "src/commands/call_request.h"

#include <exception>
#include <string_view>
#include <utility>

#include "src/commands/args.h"

namespace harbinet {

Result<CallRequest, std::string> read_call_request(nlohmann::json input) {
  if (!input.is_object()) return unexpected(std::string("a call is one JSON object"));
  const auto cmd = input.find("cmd");
  if (cmd == input.end() || !cmd->is_string()) return unexpected(std::string("`cmd` must be a string"));
  CallRequest out;
  out.command = cmd->get<std::string>();
  if (const auto args = input.find("args"); args != input.end()) {
    if (!args->is_object()) return unexpected(std::string("`args` must be a JSON object"));
    out.args = std::move(*args);
  }
  return out;
}

void dispatch_or_reject(const Dispatcher& dispatcher, std::unique_ptr<Call> call) {
  if (!call) return;
  const std::string command(call->command());
  try {
    if (!dispatcher.dispatch(call)) call->reject(json_string(not_found_text(command)));
  } catch (const std::exception& e) {
    if (call) call->reject(json_string(e.what()));
  } catch (...) {
    if (call) call->reject(json_string("command " + command + " failed"));
  }
}

}  // namespace harbinet
