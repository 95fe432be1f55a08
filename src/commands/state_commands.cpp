#include "src/commands/state_commands.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/commands/answer.h"
#include "src/runtime/allocator.h"
#include "src/commands/args.h"
#include "src/http/prepared_request.h"
#include "model/text.h"
#include "src/state/app_state.h"

namespace harbinet::commands {

void cancel_benchmark(Call& call, AppState& state) {
  auto run_id = read_arg<std::string>(call, "runId");
  if (!run_id) return reject_invalid_args(call, run_id.error());
  resolve_with(call, state.cancel_benchmark_run(*run_id));
}

void proxy_stop(Call& call, AppState& state) {
  state.stop_proxy_server();
  resolve_with(call, state.proxy_status_snapshot());
}

void proxy_status(Call& call, AppState& state) { resolve_with(call, state.proxy_status_snapshot()); }

void proxy_list_entries(Call& call, AppState& state) { resolve_with(call, state.proxy_entries_snapshot()); }

void proxy_clear_entries(Call& call, AppState& state) {
  // Must precede the snapshot, or the answer would describe the proxy as it was before clearing.
  state.clear_proxy_entries();
  resolve_with(call, state.proxy_status_snapshot());
}

void mock_stop(Call& call, AppState& state) {
  state.stop_mock_server();
  resolve_with(call, state.mock_status_snapshot());
}

void mock_status(Call& call, AppState& state) { resolve_with(call, state.mock_status_snapshot()); }

std::optional<std::string> mock_rule_fault(const std::vector<MockRule>& rules) {
  for (const MockRule& rule : rules) {
    if (rule.status < kMockStatusMin || rule.status > kMockStatusMax) {
      return "invalid value: integer `" + std::to_string(rule.status) + "`, expected an HTTP status code from " +
             std::to_string(kMockStatusMin) + " to " + std::to_string(kMockStatusMax);
    }
    for (const KeyValueItem& header : rule.headers) {
      const std::string_view name = trim(header.key);
      if (!header.enabled || name.empty() || is_valid_header_name(name)) continue;
      return "invalid value: header name `" + header.key + "` of rule `" + rule.id +
             "`, expected an HTTP token (letters, digits and !#$%&'*+-.^_`|~, no spaces)";
    }
  }
  return std::nullopt;
}

void mock_update_rules(Call& call, AppState& state) {
  auto rules = read_arg<std::vector<MockRule>>(call, "rules");
  if (!rules) return reject_invalid_args(call, rules.error());
  if (auto fault = mock_rule_fault(*rules)) return reject_invalid_args(call, ArgError{"rules", std::move(*fault)});
  resolve_with(call, state.update_mock_rules(std::move(rules).value()));
}

void get_settings(Call& call, AppState& state) { resolve_with(call, state.current_settings()); }

void save_settings(Call& call, AppState& state) {
  auto settings = read_arg<AppSettings>(call, "settings");
  if (!settings) return reject_invalid_args(call, settings.error());
  // Saving can fail, so the outcome goes through answer_result, unlike the plain reads that
  // resolve directly.
  answer_result(call, state.save_settings(*settings));
}

void list_history(Call& call, AppState& state) { resolve_with(call, state.list_history()); }

void clear_history(Call& call, AppState& state) {
  state.clear_history();
  // Answered before the memory is released, so the answer does not wait for that step.
  resolve_unit(call);
  release_free_memory();  // the entries' requests may have held large bodies
}

}  // namespace harbinet::commands
