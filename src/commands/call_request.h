#pragma once
// What every shell does with one call before and after the dispatcher:
// reading the call object {"cmd": name, "args": {...}} and handing the
// call on, answering a name that no command has with the not-found text.
// harbinet-invoke and the desktop shell share this.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "model/result.h"
#include "src/commands/call.h"
#include "src/commands/dispatcher.h"

namespace harbinet {

struct CallRequest {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};

// "`cmd` must be a string" when cmd is absent or not a string; "`args` must
// be a JSON object" when args is present and not an object (an absent args
// is an empty object). Other keys are ignored.
Result<CallRequest, std::string> read_call_request(nlohmann::json input);

// Hands `call` to the dispatcher; a name it does not know is rejected with
// not_found_text, and whatever escapes the dispatcher is answered as a
// plain text, so that every call gets its answer.
void dispatch_or_reject(const Dispatcher& dispatcher, std::unique_ptr<Call> call);

}  // namespace harbinet
