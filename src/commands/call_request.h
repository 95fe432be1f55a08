#pragma once
// What every shell does with one call before and after the dispatcher:
// reading the call object {"cmd": name, "args": {...}} and handing the
// call on, answering a name that no command has with the not-found text.
// harbinet-invoke and the desktop shell share this.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The id of a call line that is not valid JSON (bad UTF-8, a lone
// surrogate, a number out of range elsewhere in the line), as compact JSON
// text, when the line still shows one: the value of the key "id" of the
// outermost object, itself valid JSON; the last such key counts, as in a
// valid line. None when the line shows no readable id.
std::optional<std::string> recover_call_id(std::string_view line);

// Hands `call` to the dispatcher; a name it does not know is rejected with
// not_found_text, and whatever escapes the dispatcher is answered as a
// plain text, so that every call gets its answer.
void dispatch_or_reject(const Dispatcher& dispatcher, std::unique_ptr<Call> call);

}  // namespace harbinet
