/*
 * Finds call arguments, converts them to typed values and words the rejection texts. The readers
 * do not answer the call themselves: they return an ArgError, which the command body passes to
 * reject_invalid_args to be wrapped with key and command name and sent as a JSON string.
 */
#include "src/commands/args.h"

#include <utility>

namespace harbinet {

std::string not_found_text(std::string_view command) {
  std::string out = "Command ";
  out += command;
  out += " not found";
  return out;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out += command;
  out += " missing required key ";
  out += key;
  return out;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += message;
  return out;
}

std::string state_missing_text(std::string_view command) {
  std::string out = "application state is not registered; argument `state` of command `";
  out += command;
  out += "` cannot be given";
  return out;
}

std::string json_string(std::string_view text) {
  std::string out;
  wire::append_json_string(out, text);
  return out;
}

const nlohmann::json* find_arg(const Call& call, std::string_view key) {
  const nlohmann::json& args = call.args();
  // Arguments that are not an object count as having no keys, so a required reader reports its key
  // as missing.
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  if (it == args.end()) return nullptr;
  // Points into the JSON that args() refers to, so the result must not outlive it.
  return &*it;
}

ArgResult<std::optional<std::string>> read_text_or_null(const Call& call, std::string_view key) {
  const nlohmann::json* value = find_arg(call, key);
  // Only a present, non-null value that does not read as text is an error.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  auto read = wire::read_json_value<std::string>(*value);
  if (!read) return unexpected(ArgError{std::string(key), std::move(read).error()});
  return std::optional<std::string>(std::move(read).value());
}

ArgResult<std::shared_ptr<Channel>> read_channel(Call& call, std::string_view key) {
  // Call::channel expects a key that is present in args, so absence is settled first.
  if (find_arg(call, key) == nullptr) {
    return unexpected(ArgError{std::string(key), missing_key_text(call.command(), key)});
  }
  auto channel = call.channel(key);
  if (!channel) return unexpected(ArgError{std::string(key), std::move(channel).error()});
  return std::move(channel).value();
}

void reject_invalid_args(Call& call, const ArgError& error) {
  call.reject(json_string(invalid_args_text(error.key, call.command(), error.message)));
}

}  // namespace harbinet
