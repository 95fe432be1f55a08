#pragma once
// The registries of open stream sessions, keyed by session id: a WebSocket
// session by the sender of its order channel, a Server-Sent Events session
// by the sender of its stop signal.
#include "src/runtime/registry.h"
#include "src/runtime/unbounded_channel.h"
#include "src/runtime/watch.h"
#include "src/streams/ws_order.h"

namespace harbinet {

using WsSessionRegistry = Registry<UnboundedSender<WsOrder>>;
using SseSessionRegistry = Registry<WatchSender<bool>>;

}  // namespace harbinet
