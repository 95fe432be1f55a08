#pragma once
// The wire of the page bridge, the parts that need no web view.
//
// Page to shell: one script message per call, a JSON text
//   {"token": "<the page's bridge token>", "cmd": "send_http_request", "args": {...}}
// answered through the message's reply with an envelope text
//   {"ok":true,"value":<result>}   or   {"ok":false,"error":<rejection>}
// or, for an answer of kInlineAnswerBytes or more, with a ticket
//   {"ok":true,"answer":"<id>"}    or   {"ok":false,"answer":"<id>"}
// whose result (or rejection) the page fetches once as a JSON text from
// harbinet://app/__answer/<id> (answer_store.h). When the result's long
// texts were left out of its JSON (wire::to_json_split), the ticket also
// carries their marker and the lengths of the parts in UTF-16 code units,
//   {"ok":true,"answer":"<id>","marker":"...","lengths":[<json>,<text 0>,...]}
// and the fetched text is the JSON followed by each text as it is; the
// page puts each text where the JSON holds the marker + its index. When
// that JSON is short (under kInlineAnswerBytes) it comes in the ticket
// itself, as a JSON string under "head", and the fetched text holds only
// the long texts: the page has the rest of the record (a response's
// status, headers, ...) before it has read them.
// The page's invoke() resolves with value, or rejects with error exactly as
// it came: the {code, message} object of an AppError, or the shell's plain
// text.
//
// A per-call channel travels inside args as {"__harbinetChannel": <id>},
// with "keep": <n> when the page needs only the newest n of its messages
// (those waiting beyond them may be dropped, see page_queue.h). An event
// subscription may carry the same bound ("event:listen" with "keep").
//
// Shell to page: batches, each a JSON array text handed to the page's
// receive(batch) as data; its items, in the order they were sent:
//   {"c": <channel id>, "m": <message>}    a channel message
//   {"e": "<event name>", "p": <payload>}  a global event
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/result.h"
#include "src/commands/call_request.h"

namespace harbinet::shell {

inline constexpr std::string_view kChannelKey = "__harbinetChannel";
// The script-message handler's name: window.webkit.messageHandlers.harbinet.
inline constexpr std::string_view kMessageHandlerName = "harbinet";

// The reply envelopes. `json` is a JSON text; text that is not valid UTF-8
// is mended first (the page receives a UTF-8 string).
std::string envelope_ok(std::string_view json);
std::string envelope_error(std::string_view json);

// Answers from this size on go by ticket.
inline constexpr std::size_t kInlineAnswerBytes = std::size_t{256} << 10;
// The ticket for an answer held under `id`; with the marker and the part
// lengths (PageAnswer) of one whose long texts were left out, else with an
// empty marker; with `head`, that answer's JSON, when it goes inline.
std::string answer_ticket(bool ok, std::string_view id, std::string_view marker = {},
                          const std::vector<std::size_t>& units = {}, std::optional<std::string_view> head = {});

// Reads one page message (see above). A wrong token gives
// bridge_refused_text(); any other fault the text of read_call_request or
// of the JSON parser.
Result<CallRequest, std::string> parse_page_message(std::string_view text, std::string_view token);

// The channel id that `value` refers to, or why it is not a channel.
Result<std::uint64_t, std::string> channel_ref(const nlohmann::json& value);

// The bound on waiting messages that a channel reference or a subscription
// carries under "keep": a positive integer; 0 (no bound) when absent or not
// one.
std::size_t keep_bound(const nlohmann::json& value);

// One batch item: a channel message or an event (json and payload are JSON
// texts).
std::string channel_item(std::uint64_t channel, std::string_view json);
std::string event_item(std::string_view event, std::string_view payload);
// Items joined into one batch text.
std::string batch_text(const std::vector<std::string>& items);

// Event names are non-empty and use only letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

// "bridge calls are accepted only from the application's own page".
std::string bridge_refused_text();

// A fresh random token (32 hex digits).
std::string make_bridge_token();

}  // namespace harbinet::shell
