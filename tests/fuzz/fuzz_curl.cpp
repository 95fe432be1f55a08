// cURL command lines: a pasted text either is refused or gives a request
// whose printed command reads back to the same request (as the send sees
// it), and that command prints again to the same text.
//
// One kind of request cannot come back as it was: a URL that does not parse
// is kept as written, and the bytes curl refuses in it (white space,
// controls, non-ASCII) can only be printed percent-encoded. That text may
// parse where the original did not (`x://a b/` prints as `x://a%20b/`, a
// host a non-special scheme takes). Such a request was never sendable; its
// printed command must still read back to one that prints the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "model/text.h"
#include "src/url/url.h"
#include "src/workspace/curl.h"
#include "src/workspace/curl_print.h"
#include "tests/workspace/curl_canonical.h"

namespace {

bool kept_with_refused_bytes(const std::string& url) {
  const std::string_view text = harbinet::trim(url);
  if (url.find("{{") == std::string::npos && harbinet::url::parse(text)) return false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '\t' || ch == '\n' || ch == '\r') continue;  // dropped, as the URL parser drops them
    if (c <= 0x20 || c >= 0x7F) return true;
  }
  return false;
}

// The request's printed command reads back to the same request and prints
// again to the same text; answers the request read back.
harbinet::HttpRequestSpec round_trips(const harbinet::HttpRequestSpec& first) {
  const std::string line = harbinet::to_curl(first, {}, false);
  auto back = harbinet::parse_curl(line);
  if (!back) {
    std::cerr << "printed command does not parse: " << line << "\n" << back.error().message << "\n";
    std::abort();
  }
  const auto want = harbinet::testing::curl_canonical(first);
  const auto got = harbinet::testing::curl_canonical(*back);
  if (!(want == got)) {
    std::cerr << "round trip differs\n  first: " << want << "\n  back:  " << got << "\n  line:  " << line << "\n";
    std::abort();
  }
  if (harbinet::to_curl(*back, {}, false) != line) {
    std::cerr << "printed twice differently: " << line << "\n";
    std::abort();
  }
  return *std::move(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A pasted command reaches the parser as a JSON text: always UTF-8.
  if (!harbinet::is_valid_utf8(text)) return 0;
  auto first = harbinet::parse_curl(text);
  if (!first) return 0;
  if (!kept_with_refused_bytes(first->url)) {
    round_trips(*first);
    return 0;
  }
  // Printed once, it is what the command now says; from there it holds.
  auto back = harbinet::parse_curl(harbinet::to_curl(*first, {}, false));
  if (!back) {
    std::cerr << "printed command does not parse\n";
    std::abort();
  }
  round_trips(*back);
  return 0;
}
