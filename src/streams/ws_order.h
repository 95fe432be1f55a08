#pragma once
// An order to a WebSocket session task, sent over its unbounded channel.
#include <string>
#include <utility>

namespace harbinet {

struct WsOrder {
  enum class Kind { SendText, Close };

  Kind kind = Kind::Close;
  std::string text;  // the message, for SendText

  static WsOrder send_text(std::string t) { return {Kind::SendText, std::move(t)}; }
  static WsOrder close() { return {Kind::Close, {}}; }

  bool operator==(const WsOrder&) const = default;
};

}  // namespace harbinet
