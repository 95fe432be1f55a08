#pragma once
// The process's limit on open descriptors. Desktop sessions often start
// programs with a soft limit of 1024 (under a much higher hard limit), which
// a few hundred sockets of the capture proxy and the mock server would use
// up; both shells raise it at start-up, and the servers size their
// connection caps by it.
//
//   raise_descriptor_limit();                  // once, at start-up
//   const auto limit = descriptor_soft_limit(); // what is in force now
#include <cstdint>

namespace harbinet {

// Raises the soft limit on open descriptors to the hard limit (where the
// system allows no more than a fixed maximum, to that). Answers the soft
// limit in force afterwards; 0 where it cannot be read. Never fails: when
// the limit cannot be raised it stays as it was. Repeating it is harmless.
std::uint64_t raise_descriptor_limit() noexcept;

// The soft limit on open descriptors now in force; 0 where it cannot be
// read (or where there is none to speak of, as on Windows).
std::uint64_t descriptor_soft_limit() noexcept;

}  // namespace harbinet
