#pragma once
// The collection runner: a chosen list of requests sent one after another as
// one test run. Values that extractors pull out of a response become
// variables for every later step; each step is judged passed or failed and
// announced as it finishes; the run can stop at the first failure, be
// cancelled from outside by its id, and ends with one report that holds
// every step, the counters and the Markdown and JUnit documents. When asked,
// the run's variables are written back into the active environment profile.
//
//   CollectionRunContext ctx{workspace_root(settings), state.run_flags,
//                            [&](const RunnerProgress& p) { emit(p); }};
//   AppResult<CollectionRunReport> r = co_await run_collection(order, ctx);
//
// Everything shown or stored from a step (resolved URL, error text, response
// preview, assertion texts) has the values of the run's enabled secret
// variables masked; finalVars keeps them.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "model/app_error.h"
#include "model/records.h"
#include "src/runtime/registry.h"

namespace harbinet {

// Longest pause between two steps.
inline constexpr std::uint64_t kMaxRunDelayMs = 30000;
// Characters of a response body kept in a step's preview.
inline constexpr std::size_t kPreviewChars = 600;

struct CollectionRunContext {
  // The workspace folder: stored collections and "environments.yaml".
  std::filesystem::path workspace;
  // Where the run's cancel flag is registered under its id; may be null.
  std::shared_ptr<CancelFlagRegistry> run_flags;
  // Called after each step, before the next request starts; may be empty.
  std::function<void(const RunnerProgress&)> on_step;
};

// Runs on the caller's executor. Fails only in set-up (collection not found,
// nothing selected, workspace errors); once the run has its id it always
// answers a report.
boost::asio::awaitable<AppResult<CollectionRunReport>> run_collection(CollectionRunRequest order,
                                                                      CollectionRunContext ctx);

// With an id (compared exactly): sets that run's flag, answers whether it
// was registered. Without: sets every flag, answers whether any was.
bool cancel_collection_runs(CancelFlagRegistry& registry, std::optional<std::string_view> run_id) noexcept;

// ---- the parts, exposed for tests ----------------------------------------------

// The requests whose id is one of `ids`, in the requests' order.
std::vector<HttpRequestSpec> filter_selected_requests(const std::vector<HttpRequestSpec>& requests,
                                                      const std::vector<std::string>& ids);

// Puts an extracted value into the run variables: the first variable whose
// trimmed key equals the trimmed target gets the value, is enabled, and
// becomes secret when the extraction is (never the other way); its key stays
// as written. Without one, {trimmed target, value, secret, enabled} is
// appended.
void upsert_run_variable(std::vector<EnvVariable>& vars, std::string_view target_var, std::string value,
                         bool secret);

// The results with the value of every secret one replaced by the mask.
std::vector<ExtractionResult> mask_secret_extractions(std::vector<ExtractionResult> results);

// The first n characters (code points) of `text`, followed by "..." when it
// had more; otherwise `text` unchanged.
std::string truncate_chars(std::string_view text, std::size_t n);

// A response body as a step shows it: secrets masked first, then cut to
// kPreviewChars characters, so that no part of a secret survives the cut.
std::string response_preview(std::string_view body, const std::vector<EnvVariable>& vars);

// The assertion results with target, expected and actual masked.
std::vector<AssertionResult> mask_assertion_texts(std::vector<AssertionResult> results,
                                                  const std::vector<EnvVariable>& vars);

// The run's variables applied to a profile's list as it stands now: each run
// variable replaces the first entry with the same trimmed key (or is
// appended), so entries the run never knew are kept.
void apply_run_variables(std::vector<EnvVariable>& profile, const std::vector<EnvVariable>& run_vars);

// The pass rule: every assertion passed when there is at least one, else a
// status below 400.
bool step_passed(const std::vector<AssertionResult>& assertions, std::uint16_t status);

}  // namespace harbinet
