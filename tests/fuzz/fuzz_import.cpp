// Spec import (Postman v2.1, OpenAPI 3.0, as JSON or YAML): any document is
// imported or refused with an error, and what is imported can be written.
#include <cstdint>
#include <string_view>

#include "model/wire.h"
#include "src/workspace/import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto imported = harbinet::import_spec(text)) (void)harbinet::wire::to_yaml(*imported);
  return 0;
}
