#pragma once
// The standard reason phrase of an HTTP status code.
#include <cstdint>
#include <string_view>

namespace harbinet {

// The phrase registered for `status` ("Not Found" for 404), or "" for a
// code without one (299, 306, 418, anything outside 100..599).
std::string_view reason_phrase(std::uint16_t status);

}  // namespace harbinet
