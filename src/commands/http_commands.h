#pragma once
// The bodies of "send_http_request" (one request through the engine; a
// successful send is recorded in the history) and "get_app_info".
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "model/records.h"
#include "src/commands/call.h"
#include "src/commands/context.h"

namespace harbinet {

class AppState;

namespace commands {

// The asynchronous wrapper of "send_http_request": the call moves to the
// runtime (spawn_call) and this returns at once.
void send_http_request_call(std::unique_ptr<Call> call, const CommandContext& ctx);
// Its body: reads "request" and "envVariables", sends, pushes the history
// entry after a response (any status), answers the record or the AppError.
// The values of the enabled secret variables are masked in what it answers
// and records (the final URL, the history entry's url, the header and JSON
// assertions' actual texts, error messages); the entry's request stays as
// edited.
boost::asio::awaitable<void> send_http_request(Call& call, AppState& state, const CommandContext& ctx);

void get_app_info(Call& call, AppState& state);

// The entry of a successful send: new id, the time now, the method as
// received, the final URL and the response's figures.
HistoryEntry history_entry(const HttpRequestSpec& request, const HttpResponseData& response);

}  // namespace commands
}  // namespace harbinet
