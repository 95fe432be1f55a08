#pragma once
// Random identifiers: version 4 UUIDs and random numbers from the operating
// system's unpredictable source. Every subsystem that makes ids uses these.
#include <array>
#include <cstdint>
#include <string>

namespace harbinet {

using UuidBytes = std::array<std::uint8_t, 16>;

// 16 random bytes shaped as a version 4 UUID: byte 6 is 0x40 plus its low four
// bits, byte 8 is 0x80 plus its low six bits.
UuidBytes random_uuid_bytes();
// The 36-character text form: lower-case hexadecimal in groups 8-4-4-4-12
// joined by "-".
std::string uuid_text(const UuidBytes& bytes);
// A new random version 4 UUID as text.
std::string new_uuid_v4();
// A uniformly distributed unsigned 32-bit random number.
std::uint32_t random_u32();

}  // namespace harbinet
