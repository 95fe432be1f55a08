// Collection files: a collection read from any YAML text and written again
// reads back to the same YAML text; the environments file likewise.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/records.h"
#include "model/wire.h"

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto first = harbinet::wire::read_yaml<T>(text);
  if (!first) return;
  const std::string written = harbinet::wire::to_yaml(*first);
  auto second = harbinet::wire::read_yaml<T>(written);
  if (!second) std::abort();  // what we write must read
  if (harbinet::wire::to_yaml(*second) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<harbinet::CollectionFile>(text);
  round_trip<harbinet::EnvironmentsFile>(text);
  return 0;
}
