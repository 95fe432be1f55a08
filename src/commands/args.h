#pragma once
// Reading command arguments and the shell's plain rejection texts.
//
// A required argument whose key is absent fails with "command {} missing
// required key {}"; a value of the wrong shape fails with the wire reader's
// message. Either reaches the interface as "invalid args `{}` for command
// `{}`: {}" (key, command, message), a plain JSON string. Arguments are read
// in the command's order and the first failure ends the call.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/result.h"
#include "model/wire.h"
#include "src/commands/call.h"

namespace harbinet {

struct ArgError {
  std::string key;
  std::string message;
};

template <class T>
using ArgResult = Result<T, ArgError>;

// "Command {} not found": the shell's answer to a name no command has.
std::string not_found_text(std::string_view command);
// "command {} missing required key {}".
std::string missing_key_text(std::string_view command, std::string_view key);
// "invalid args `{}` for command `{}`: {}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message);
// The shell's text for a command that needs the shared state before set-up
// has registered it.
std::string state_missing_text(std::string_view command);

// `text` as a JSON string.
std::string json_string(std::string_view text);

// The value under `key`, or nullptr when the key is absent.
const nlohmann::json* find_arg(const Call& call, std::string_view key);

// A required argument of any type the wire form reads (text, bool, u16,
// records, lists of records).
template <class T>
ArgResult<T> read_arg(const Call& call, std::string_view key) {
  const nlohmann::json* value = find_arg(call, key);
  if (value == nullptr) return unexpected(ArgError{std::string(key), missing_key_text(call.command(), key)});
  auto read = wire::read_json_value<T>(*value);
  if (!read) return unexpected(ArgError{std::string(key), std::move(read).error()});
  return std::move(read).value();
}

// Text or null: an absent key and a JSON null give none.
ArgResult<std::optional<std::string>> read_text_or_null(const Call& call, std::string_view key);

// A channel: required like any argument; its shape is the shell's to judge.
ArgResult<std::shared_ptr<Channel>> read_channel(Call& call, std::string_view key);

// Rejects the call with the invalid-args text.
void reject_invalid_args(Call& call, const ArgError& error);

}  // namespace harbinet
