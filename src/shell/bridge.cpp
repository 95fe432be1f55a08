#include "src/shell/bridge.h"

#include <exception>
#include <random>
#include <utility>

#include "model/text.h"
#include "src/commands/args.h"

namespace harbinet::shell {

namespace {

std::string envelope(bool ok, std::string_view json) {
  std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  if (is_valid_utf8(json)) {
    out += json;
  } else {
    out += to_valid_utf8(json);
  }
  out += '}';
  return out;
}

}  // namespace

std::string envelope_ok(std::string_view json) { return envelope(true, json); }
std::string envelope_error(std::string_view json) { return envelope(false, json); }

std::string answer_ticket(bool ok, std::string_view id, std::string_view marker,
                          const std::vector<std::size_t>& units, std::optional<std::string_view> head) {
  std::string out = ok ? R"({"ok":true,"answer":)" : R"({"ok":false,"answer":)";
  out += json_string(id);
  if (!marker.empty()) {
    out += R"(,"marker":)";
    out += json_string(marker);
    out += R"(,"lengths":[)";
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (i != 0) out += ',';
      out += std::to_string(units[i]);
    }
    out += ']';
    if (head) {
      out += R"(,"head":)";
      out += json_string(*head);
    }
  }
  out += '}';
  return out;
}

Result<CallRequest, std::string> parse_page_message(std::string_view text, std::string_view token) {
  nlohmann::json input;
  try {
    input = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    return unexpected("invalid bridge message: " + std::string(e.what()));
  }
  if (!input.is_object()) return unexpected(std::string("invalid bridge message: a call is one JSON object"));
  const auto t = input.find("token");
  // The order of these tests matters, since get_ref throws on a value that is not a string. A
  // missing, non-string or different token gives the same refusal, before cmd or args is looked
  // at.
  if (t == input.end() || !t->is_string() || t->get_ref<const std::string&>() != token) {
    return unexpected(bridge_refused_text());
  }
  return read_call_request(std::move(input));
}

Result<std::uint64_t, std::string> channel_ref(const nlohmann::json& value) {
  if (value.is_object()) {
    const auto it = value.find(kChannelKey);
    if (it != value.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
    // The parser stores non-negative integers as unsigned, but a value built in code from a signed
    // int stays signed. So 5 is accepted either way, while -1 and 5.0 are refused.
    if (it != value.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  return unexpected(std::string("invalid type: ") + value.type_name() + ", expected a channel");
}

std::size_t keep_bound(const nlohmann::json& value) {
  if (!value.is_object()) return 0;
  const auto it = value.find("keep");
  if (it == value.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0) return 0;
  return static_cast<std::size_t>(it->get<std::int64_t>());
}

std::string channel_item(std::uint64_t channel, std::string_view json) {
  std::string out = R"({"c":)";
  out += std::to_string(channel);
  out += R"(,"m":)";
  out += is_valid_utf8(json) ? std::string(json) : to_valid_utf8(json);
  out += '}';
  return out;
}

std::string event_item(std::string_view event, std::string_view payload) {
  std::string out = R"({"e":)";
  out += json_string(event);
  out += R"(,"p":)";
  out += is_valid_utf8(payload) ? std::string(payload) : to_valid_utf8(payload);
  out += '}';
  return out;
}

std::string batch_text(const std::vector<std::string>& items) {
  // Two brackets plus a comma for each item, which is one byte more than needed unless the list is
  // empty.
  std::size_t size = 2;
  for (const std::string& i : items) size += i.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    out += items[i];
  }
  out += ']';
  return out;
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string bridge_refused_text() { return "bridge calls are accepted only from the application's own page"; }

std::string make_bridge_token() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    // Each value yields eight digits, lowest four bits first, so four rounds give the 32.
    std::uint32_t v = rd();
    for (int j = 0; j < 8; ++j) {
      out += kHex[v & 0xF];
      v >>= 4;
    }
  }
  return out;
}

}  // namespace harbinet::shell
