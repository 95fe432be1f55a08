/*
 * Builds the frames that sessions report and passes them to the caller's sink, keeping failures
 * there away from the session that reports.
 */
#include "src/streams/stream_frame.h"

#include <utility>

#include "model/headers.h"
#include "model/uuid.h"

namespace harbinet {

StreamFrame make_stream_frame(std::string_view session_id, std::string_view protocol, std::string_view direction,
                              std::string event_type, std::string payload) {
  StreamFrame frame;
  frame.id = new_uuid_v4();
  frame.sessionId = std::string(session_id);
  frame.protocol = std::string(protocol);
  frame.direction = std::string(direction);
  frame.eventType = std::move(event_type);
  frame.payload = std::move(payload);
  frame.timestampMs = now_ms();
  return frame;
}

void deliver_frame(const FrameSink& sink, const StreamFrame& frame) noexcept {
  // An empty std::function would throw when called, so a missing sink is turned away here.
  if (!sink) return;
  try {
    sink(frame);
  } catch (...) {
  }
}

}  // namespace harbinet
