#pragma once
// What a plain (unquoted) YAML scalar means, shared by the YAML reader and
// the YAML writer.
#include <string_view>

namespace harbinet::wire::yaml_scalar {

// The kind of a plain scalar under the YAML 1.2 core schema.
enum class Kind { Null, Bool, Int, Float, String };
Kind core_kind(std::string_view s);

// True when a plain scalar with this text would be read as something other
// than a string by a YAML 1.2 core-schema reader or by a YAML 1.1 reader
// (booleans such as yes/no/on/off/y/n, octal, binary, base 60 and
// underscored numbers, timestamps, the merge key "<<" and the value key "=").
bool reads_as_non_string(std::string_view s);

}  // namespace harbinet::wire::yaml_scalar
