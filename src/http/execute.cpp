/*
 * Sends one request and turns what the transfer brought back into a response record.
 * execute_request gets the shared client, prepares the request with the variables, awaits the
 * fetch and passes its result to response_record, which maps a failed transfer to an error or
 * fills the record and runs the assertions and extractors on it. The masking functions are not
 * called on that path: they work on a finished record or error, so the caller applies them
 * afterwards, and the extracted values have by then been taken from unmasked data.
 */
#include "src/http/execute.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include <boost/asio/use_awaitable.hpp>

#include "model/headers.h"
#include "model/text.h"
#include "src/http/assertions.h"
#include "src/http/extractors.h"
#include "src/http/reason_phrase.h"
#include "src/http/response_view.h"
#include "src/url/url.h"
#include "src/workspace/env.h"

namespace harbinet {

namespace {

// Whether `s` is valid UTF-8; plain ASCII (the usual body) is passed over a
// word at a time before the full check looks at the rest.
bool body_is_utf8(std::string_view s) {
  std::size_t i = 0;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    // Any byte from 0x80 up has its high bit set and ends the fast pass. The bytes skipped are all
    // ASCII, so the rest starts at a character boundary and no multi-byte sequence is cut in two.
    // A tail shorter than 8 bytes also goes to the full check.
    if ((word & kHighBits) != 0) break;
    i += 8;
  }
  return is_valid_utf8(s.substr(i));
}

}  // namespace

std::string mask_secrets_in_text(std::string_view text, const std::vector<EnvVariable>& variables) {
  using url::EncodeSet;
  std::vector<EnvVariable> forms;
  for (const auto& v : variables) {
    if (!v.enabled || !v.secret || v.value.empty()) continue;
    const std::string encoded[] = {
        v.value,
        url::percent_encode(v.value, EncodeSet::Userinfo),
        url::percent_encode(v.value, EncodeSet::Path),
        url::percent_encode(v.value, EncodeSet::Query),
        url::percent_encode(v.value, EncodeSet::SpecialQuery),
        url::percent_encode(v.value, EncodeSet::Component),
        url::percent_encode(v.value, EncodeSet::FormUrlencoded, /*space_as_plus=*/true),
        url::percent_encode(v.value, EncodeSet::Fragment),
    };
    for (const std::string& form : encoded) {
      // A value with nothing to encode gives the same text eight times, and one copy is enough. A
      // value with a space can give several forms, such as "a b", "a%20b" and "a+b".
      const bool known = std::any_of(forms.begin(), forms.end(), [&](const EnvVariable& f) { return f.value == form; });
      // Each form becomes an enabled secret variable of its own, so that one call of
      // mask_secret_values covers them all.
      if (!known) forms.push_back(EnvVariable{v.key, form, true, true});
    }
  }
  if (forms.empty()) return std::string(text);
  // The longest first, so that no form is cut by a shorter one inside it.
  std::stable_sort(forms.begin(), forms.end(),
                   [](const EnvVariable& a, const EnvVariable& b) { return a.value.size() > b.value.size(); });
  return mask_secret_values(text, forms);
}

void mask_response_secrets(HttpResponseData& response, const std::vector<EnvVariable>& variables) {
  response.finalUrl = mask_secrets_in_text(response.finalUrl, variables);
  for (auto& a : response.assertions) {
    if (a.kind == AssertionKind::HeaderExists || a.kind == AssertionKind::JsonFieldEquals) {
      a.actual = mask_secrets_in_text(a.actual, variables);
    }
  }
}

AppError mask_error_secrets(AppError error, const std::vector<EnvVariable>& variables) {
  error.message = mask_secrets_in_text(error.message, variables);
  return error;
}

std::string header_text(std::string_view raw) {
  // One byte outside the range empties the whole value; nothing is replaced or cut. The cast gives
  // bytes from 0x80 up the values 128 to 255, whatever the sign of char.
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
  }
  return std::string(raw);
}

AppResult<HttpResponseData> response_record(FetchResult fetched, const HttpRequestSpec& request,
                                            std::chrono::steady_clock::time_point start) {
  switch (fetched.status) {
    // A stopped transfer still gives a record with the part of the body that arrived; the
    // truncated flag is carried over below.
    case TransferStatus::Complete:
    case TransferStatus::Stopped:
      break;
    case TransferStatus::SendFailed:
      return unexpected(AppError::http(std::move(fetched.error)));
    case TransferStatus::BodyFailed:
      return unexpected(AppError::http("failed reading response body: " + fetched.error));
    case TransferStatus::Cancelled:
      return unexpected(AppError::http("request cancelled"));
  }
  if (!fetched.head) return unexpected(AppError::http("no response"));
  ResponseHead& head = *fetched.head;

  HttpResponseData out;
  out.status = head.status;
  out.statusText = std::string(reason_phrase(head.status));
  out.finalUrl = std::move(head.final_url);
  const auto elapsed = fetched.finished - start;
  // A negative span would become a huge number as an unsigned value, so it is recorded as 0. Parts
  // of a millisecond are dropped: 1.9 ms is recorded as 1.
  out.durationMs = elapsed.count() < 0
                       ? 0
                       : static_cast<std::uint64_t>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

  // The evaluation list (unmasked) and the returned list (masked).
  std::vector<KeyValueItem> evaluated;
  evaluated.reserve(head.headers.size());
  out.headers.reserve(head.headers.size());
  bool type_seen = false;
  for (auto& field : head.headers) {
    std::string value = header_text(field.value);
    // The name is compared exactly, in lower case. Only the first such field sets the content
    // type, even when header_text emptied its value; later ones just join the lists.
    if (!type_seen && field.name == "content-type") {
      type_seen = true;
      out.contentType = value;
    }
    out.headers.push_back({field.name, mask_header_value(field.name, value), true});
    // Moves the name and the value out, so it must stay after the line that copies the name and
    // masks the value.
    evaluated.push_back({std::move(field.name), std::move(value), true});
  }

  // Counts the bytes as received. It must be read before the body is moved, and it may differ from
  // the length of out.body once invalid UTF-8 has been repaired.
  out.sizeBytes = fetched.body.size();
  out.truncated = fetched.truncated;
  out.body = body_is_utf8(fetched.body) ? std::move(fetched.body) : to_valid_utf8(fetched.body);

  // The view parses the body as JSON only if an active JSON rule asks.
  const ResponseView view(out.status, out.durationMs, evaluated, out.body);
  // Rules and extractors see the repaired text in out.body, not the raw bytes, and the header
  // values before masking.
  out.assertions = evaluate_assertions(request.assertions, view);
  out.extractedVars = run_extractors(request.extractors, view);
  return out;
}

// The arguments are taken by value so that the coroutine frame owns them: they are still read
// after a suspension, when the caller's own objects may be gone.
boost::asio::awaitable<AppResult<HttpResponseData>> execute_request(HttpRequestSpec request,
                                                                    std::vector<EnvVariable> variables) {
  auto client = shared_client(request.followRedirects, /*no_proxy=*/false);
  if (!client) co_return unexpected(std::move(client).error());
  auto prepared = prepare_request(*client.value(), request, variables);
  if (!prepared) co_return unexpected(std::move(prepared).error());

  // The operation is made before the co_await: GCC 12 mishandles
  // temporaries with destructors inside co_await expressions.
  auto fetching = async_fetch(std::move(prepared.value()), FetchOptions{}, boost::asio::use_awaitable);
  // The clock starts after the request is prepared and right before the await, so preparation does
  // not count towards durationMs.
  const auto start = std::chrono::steady_clock::now();
  FetchResult fetched = co_await std::move(fetching);
  co_return response_record(std::move(fetched), request, start);
}

}  // namespace harbinet
