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

namespace {

// Pieces shorter than this are not masked on their own: they would blank
// ordinary text wherever their few characters occur.
constexpr std::size_t kMinSecretPiece = 4;

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = fold_ascii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The end of the longest spelling of `secret` that starts at `at` in
// `text`, or npos. A byte of the secret may be written as itself, in either
// letter case (hosts are case-folded), as %XX with either hex case, or, for
// a space, as "+".
std::size_t secret_match_end(std::string_view text, std::size_t at, std::string_view secret) {
  // Most positions cannot begin a spelling: tell them apart before any work.
  const char first = text[at];
  if (fold_ascii(first) != fold_ascii(secret.front()) && first != '%' && !(first == '+' && secret.front() == ' ')) {
    return std::string_view::npos;
  }
  // Every text position the secret's first i bytes can end at: a "%" of the
  // secret may stand alone or be written "%25", so there may be several.
  std::vector<std::size_t> ends{at}, next;
  for (const char want : secret) {
    next.clear();
    const char folded = fold_ascii(want);
    for (const std::size_t p : ends) {
      if (p >= text.size()) continue;
      const char c = text[p];
      if (fold_ascii(c) == folded || (want == ' ' && c == '+')) next.push_back(p + 1);
      if (c == '%' && p + 2 < text.size()) {
        const int hi = hex_digit(text[p + 1]), lo = hex_digit(text[p + 2]);
        if (hi >= 0 && lo >= 0 && fold_ascii(static_cast<char>(hi * 16 + lo)) == folded) next.push_back(p + 3);
      }
    }
    if (next.empty()) return std::string_view::npos;
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    std::swap(ends, next);
  }
  return ends.back();
}

// What a secret is looked for as: its value, and the pieces of it that a
// URL parser splits off at "?" and "#" (into path, query and fragment),
// longest first so that no match is cut by a shorter one inside it.
std::vector<std::string_view> secret_needles(const std::vector<EnvVariable>& variables) {
  std::vector<std::string_view> needles;
  const auto add = [&](std::string_view n) {
    if (std::find(needles.begin(), needles.end(), n) == needles.end()) needles.push_back(n);
  };
  for (const auto& v : variables) {
    if (!v.enabled || !v.secret || v.value.empty()) continue;
    const std::string_view value = v.value;
    add(value);
    std::size_t from = 0;
    for (std::size_t cut = value.find_first_of("?#"); cut != std::string_view::npos;
         cut = value.find_first_of("?#", from)) {
      if (cut - from >= kMinSecretPiece) add(value.substr(from, cut - from));
      from = cut + 1;
    }
    if (from > 0 && value.size() - from >= kMinSecretPiece) add(value.substr(from));
  }
  std::stable_sort(needles.begin(), needles.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  return needles;
}

}  // namespace

std::string mask_secrets_in_text(std::string_view text, const std::vector<EnvVariable>& variables) {
  const std::vector<std::string_view> needles = secret_needles(variables);
  if (needles.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::string_view::npos;
    for (const std::string_view needle : needles) {
      end = secret_match_end(text, at, needle);
      if (end != std::string_view::npos) break;
    }
    if (end == std::string_view::npos) {
      ++at;
      continue;
    }
    out.append(text, copied, at - copied);
    out.append(kSecretMask);
    copied = at = end;
  }
  out.append(text, copied, std::string_view::npos);
  return out;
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
