#pragma once
// The bodies of the commands that work on the shared state alone: settings,
// request history, proxy and mock status, stop, entries and rules, and the
// benchmark cancel. Each reads its arguments from the call and answers it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/records.h"
#include "src/commands/call.h"

namespace harbinet {

class AppState;

namespace commands {

// The status codes a mock rule may answer with: a final reply's (an
// interim 1xx code is never the last word of an exchange, so clients refuse
// it as one).
inline constexpr std::uint16_t kMockStatusMin = 200;
inline constexpr std::uint16_t kMockStatusMax = 999;
// The message for the first rule that no client would take as written: a
// status outside the codes above, or an enabled header whose name (trimmed)
// is not empty and not an HTTP token.
std::optional<std::string> mock_rule_fault(const std::vector<MockRule>& rules);

void cancel_benchmark(Call& call, AppState& state);
void proxy_stop(Call& call, AppState& state);
void proxy_status(Call& call, AppState& state);
void proxy_list_entries(Call& call, AppState& state);
void proxy_clear_entries(Call& call, AppState& state);
void mock_stop(Call& call, AppState& state);
void mock_status(Call& call, AppState& state);
// Refuses, as a malformed "rules" argument, a rule with a mock_rule_fault
// (its reply would be refused by every client).
void mock_update_rules(Call& call, AppState& state);
void get_settings(Call& call, AppState& state);
void save_settings(Call& call, AppState& state);
void list_history(Call& call, AppState& state);
void clear_history(Call& call, AppState& state);

}  // namespace commands
}  // namespace harbinet
