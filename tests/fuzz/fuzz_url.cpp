// URL parser: any input either fails or parses to a URL whose serialisation
// parses again to the same serialisation (the standard's idempotence), with
// and without a base.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/url/url.h"

namespace {

void check_stable(const harbinet::url::Url& first) {
  const std::string href = first.href();
  auto again = harbinet::url::parse(href);
  if (!again) std::abort();  // a serialised URL must parse
  if (again->href() != href) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto parsed = harbinet::url::parse(input)) check_stable(*parsed);
  static const auto base = harbinet::url::parse("http://user:pw@example.test:8080/a/b/c?q=1#f");
  if (auto relative = harbinet::url::parse(input, &*base)) check_stable(*relative);
  return 0;
}
