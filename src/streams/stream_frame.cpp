#include "src/streams/stream_frame.h"

#include <utility>

#include "model/headers.h"
#include "model/uuid.h"
#include "src/http/execute.h"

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

FrameSink masking_system_frames(FrameSink sink, const std::vector<EnvVariable>& variables) {
  std::vector<EnvVariable> secrets;
  for (const auto& v : variables) {
    if (v.enabled && v.secret && !v.value.empty()) secrets.push_back(v);
  }
  if (secrets.empty() || !sink) return sink;
  return [sink = std::move(sink), secrets = std::move(secrets)](const StreamFrame& frame) {
    if (frame.direction != "sys") return sink(frame);
    StreamFrame masked = frame;
    masked.payload = mask_secrets_in_text(frame.payload, secrets);
    sink(masked);
  };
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
