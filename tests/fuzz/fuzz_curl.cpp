// cURL command lines: a pasted text either is refused or gives a request
// whose printed command reads back to the same request (as the send sees
// it), and that command prints again to the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "model/text.h"
#include "src/workspace/curl.h"
#include "src/workspace/curl_print.h"
#include "tests/workspace/curl_canonical.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A pasted command reaches the parser as a JSON text: always UTF-8.
  if (!harbinet::is_valid_utf8(text)) return 0;
  auto first = harbinet::parse_curl(text);
  if (!first) return 0;
  const std::string line = harbinet::to_curl(*first, {}, false);
  auto back = harbinet::parse_curl(line);
  if (!back) {
    std::cerr << "printed command does not parse: " << line << "\n" << back.error().message << "\n";
    std::abort();
  }
  const auto want = harbinet::testing::curl_canonical(*first);
  const auto got = harbinet::testing::curl_canonical(*back);
  if (!(want == got)) {
    std::cerr << "round trip differs\n  first: " << want << "\n  back:  " << got << "\n  line:  " << line << "\n";
    std::abort();
  }
  if (harbinet::to_curl(*back, {}, false) != line) {
    std::cerr << "printed twice differently: " << line << "\n";
    std::abort();
  }
  return 0;
}
