#pragma once
// One HTTP send: an edited request and its environment's variables in, the
// response record out (status, reason, timing, size, headers, body, content
// type, final URL, assertion results, extracted values).
//
//   AppResult<HttpResponseData> r =
//       co_await execute_request(spec, env_variables);
//
// Runs on the caller's executor and may be awaited by many callers at once.
// Cancelling the awaiting operation (its cancellation slot) stops the
// transfer; the answer is then HTTP_ERROR "request cancelled".
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "model/app_error.h"
#include "model/records.h"
#include "src/http/http_client.h"

namespace harbinet {

boost::asio::awaitable<AppResult<HttpResponseData>> execute_request(HttpRequestSpec request,
                                                                    std::vector<EnvVariable> variables);

// ---- secrets in what the user is shown -------------------------------------------

// `text` with the value of every enabled secret variable (non-empty)
// replaced by kSecretMask, however a URL spells it: each byte as itself in
// either letter case (a host is case-folded), as %XX in upper- or lower-case
// hex, a space also as "+"; and the pieces of the value that a URL parser
// splits off at "?" and "#" (pieces of 4 bytes or more), so that a secret
// is masked in a serialised, redirected or echoed URL as well. The one
// masking of what the user is shown: send answers and errors, the history,
// runner steps and the streams' session texts.
std::string mask_secrets_in_text(std::string_view text, const std::vector<EnvVariable>& variables);

// The response as the send command shows it: its final URL and the actual
// texts that repeat what the server sent (header_exists, json_field_equals)
// with the secrets masked. The body, the headers (sensitive ones are
// already masked) and the extracted values stay as received.
void mask_response_secrets(HttpResponseData& response, const std::vector<EnvVariable>& variables);

// The error as the send command answers it: its message masked.
AppError mask_error_secrets(AppError error, const std::vector<EnvVariable>& variables);

// ---- the parts, exposed for tests ----------------------------------------------

// A header value as the response record shows it: the bytes as text when
// every one is TAB or 0x20..0x7E, else "".
std::string header_text(std::string_view raw);

// The record of a fetch that got its head: evaluation of the request's
// assertions and extractors included. `start` is when sending began.
// Errors: HTTP_ERROR with the client's text (send failed) or
// "failed reading response body: {}".
AppResult<HttpResponseData> response_record(FetchResult fetched, const HttpRequestSpec& request,
                                            std::chrono::steady_clock::time_point start);

}  // namespace harbinet
