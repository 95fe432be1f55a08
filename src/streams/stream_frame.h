#pragma once
// Frames of WebSocket and Server-Sent Events sessions and the sink they go
// to. The sink is the caller's "onFrame" channel seen from the network
// side; it may fail or be gone, and sessions go on regardless.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace harbinet {

using FrameSink = std::function<void(const StreamFrame&)>;

// A frame with a new id and the current time.
StreamFrame make_stream_frame(std::string_view session_id, std::string_view protocol, std::string_view direction,
                              std::string event_type, std::string payload);

// `sink` with the payload of every "sys" frame (the session's own texts,
// which repeat the URL and the client's errors) passed through
// mask_secrets_in_text with `variables`; other frames as they came. The
// sink itself when no variable is an enabled secret.
FrameSink masking_system_frames(FrameSink sink, const std::vector<EnvVariable>& variables);

// Hands `frame` to `sink`; whatever goes wrong there is dropped.
void deliver_frame(const FrameSink& sink, const StreamFrame& frame) noexcept;

}  // namespace harbinet
