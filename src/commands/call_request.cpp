/*
 * Checks an incoming call object, salvages an id from a line the JSON parser refused, and passes
 * calls to the dispatcher. The salvage is a small hand-written scan: string_end and value_end find
 * where a string or value stops, and only the piece found under "id" goes through the real parser.
 */
#include "src/commands/call_request.h"

#include <exception>
#include <string_view>
#include <utility>

#include "src/commands/args.h"

namespace harbinet {

// The input is taken by value so that its args can be moved out instead of copied. A null args is
// present but not an object, so it is refused.
Result<CallRequest, std::string> read_call_request(nlohmann::json input) {
  if (!input.is_object()) return unexpected(std::string("a call is one JSON object"));
  const auto cmd = input.find("cmd");
  if (cmd == input.end() || !cmd->is_string()) return unexpected(std::string("`cmd` must be a string"));
  CallRequest out;
  out.command = cmd->get<std::string>();
  if (const auto args = input.find("args"); args != input.end()) {
    if (!args->is_object()) return unexpected(std::string("`args` must be a JSON object"));
    out.args = std::move(*args);
  }
  return out;
}

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The index just past the string that starts at `at` (a '"'), or npos when
// it does not close.
std::size_t string_end(std::string_view s, std::size_t at) {
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // Skips the escaped character, so an escaped quote does not end the string.
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The index just past the value that starts at `at`: a string, a balanced
// list or object, or a bare token; npos when it does not end.
std::size_t value_end(std::string_view s, std::size_t at) {
  if (at >= s.size()) return std::string_view::npos;
  if (s[at] == '"') return string_end(s, at);
  if (s[at] == '{' || s[at] == '[') {
    std::size_t depth = 0;
    for (std::size_t i = at; i < s.size(); ++i) {
      if (s[i] == '"') {
        i = string_end(s, i);
        if (i == std::string_view::npos) return i;
        // string_end gave the index past the quote; stepping back lets the loop's own increment
        // land there.
        --i;
      } else if (s[i] == '{' || s[i] == '[') {
        ++depth;
      } else if (s[i] == '}' || s[i] == ']') {
        // Bracket kinds are not matched against each other; a mix such as [} ends here and then
        // fails in the parser.
        if (--depth == 0) return i + 1;
      }
    }
    return std::string_view::npos;
  }
  std::size_t i = at;
  while (i < s.size() && !is_json_space(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

}  // namespace

std::optional<std::string> recover_call_id(std::string_view line) {
  std::optional<std::string> found;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      const std::size_t end = string_end(line, i);
      if (end == std::string_view::npos) break;
      std::size_t next = end;
      while (next < line.size() && is_json_space(line[next])) ++next;
      // A key of the outermost object.
      if (depth == 1 && next < line.size() && line[next] == ':' && line.substr(i, end - i) == "\"id\"") {
        // With {"id":7,"x":1e999} the key ends at index 5, the value spans index 6 up to 7, and
        // found becomes 7; the number out of range after it is never parsed.
        std::size_t start = next + 1;
        while (start < line.size() && is_json_space(line[start])) ++start;
        const std::size_t stop = value_end(line, start);
        if (stop == std::string_view::npos) break;
        try {
          found = nlohmann::json::parse(line.substr(start, stop - start)).dump();
        } catch (const std::exception&) {
          found.reset();  // this "id" shows no readable value
        }
        // Resumes right after the value, whose brackets are balanced, so depth is still 1.
        i = stop - 1;
        continue;
      }
      i = end - 1;
    } else if (c == '{' || c == '[') {
      if (depth == 0 && c != '{') break;  // not an object: no id
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) break;
      --depth;
    }
  }
  return found;
}

void dispatch_or_reject(const Dispatcher& dispatcher, std::unique_ptr<Call> call) {
  if (!call) return;
  // Copied because the call may already be gone when the last handler needs the name.
  const std::string command(call->command());
  try {
    if (!dispatcher.dispatch(call)) call->reject(json_string(not_found_text(command)));
  } catch (const std::exception& e) {
    // dispatch moves from the pointer only when it hands the call over, so a non-null call is
    // still owned here.
    if (call) call->reject(json_string(e.what()));
  } catch (...) {
    if (call) call->reject(json_string("command " + command + " failed"));
  }
}

}  // namespace harbinet
