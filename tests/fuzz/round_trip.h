#pragma once
// The property of the record readers: a record read from any text and
// written again reads back to the same written text.
#include <cstdlib>
#include <string>
#include <string_view>

namespace harbinet::fuzz {

// `read(text)` answers a Result of the record, `write(record)` its text.
template <class Read, class Write>
void check_round_trip(std::string_view text, Read read, Write write) {
  auto first = read(text);
  if (!first) return;
  const std::string written = write(*first);
  auto second = read(written);
  if (!second) std::abort();  // what we write must read
  if (write(*second) != written) std::abort();
}

}  // namespace harbinet::fuzz
