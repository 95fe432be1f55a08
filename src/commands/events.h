#pragma once
// The three global events and a helper that sends a record as one.
#include <string_view>

#include "model/wire.h"
#include "src/commands/call.h"

namespace harbinet {

inline constexpr std::string_view kRunnerProgressEvent = "harbinet://runner-progress";
inline constexpr std::string_view kProxyEntryEvent = "harbinet://proxy-entry";
inline constexpr std::string_view kMockHitEvent = "harbinet://mock-hit";

// Writes `payload` as compact JSON and sends it; any failure is dropped.
template <class T>
void emit_record(EventSink& sink, std::string_view event, const T& payload) noexcept {
  try {
    sink.emit(event, wire::to_json(payload));
  } catch (...) {
  }
}

}  // namespace harbinet
