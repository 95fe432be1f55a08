#include "src/tools/runner.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "model/headers.h"
#include "model/text.h"
#include "model/uuid.h"
#include "src/http/execute.h"
#include "src/tools/reports.h"
#include "src/workspace/env.h"
#include "src/workspace/environments.h"
#include "src/workspace/yaml_store.h"

namespace asio = boost::asio;

namespace harbinet {

namespace {

using Clock = std::chrono::steady_clock;

// The step of a request that was answered.
RunStepResult answered_step(std::uint64_t index, const HttpRequestSpec& request, HttpResponseData response,
                            std::vector<EnvVariable>& vars) {
  // Must come before the masking below: a secret extracted from this very response has to be among
  // `vars` to be hidden in its own URL, preview and assertion texts. Extractions without a match,
  // a value or a target name are passed over.
  for (const auto& x : response.extractedVars) {
    if (x.matched && x.value && !x.targetVar.empty()) upsert_run_variable(vars, x.targetVar, *x.value, x.secret);
  }
  RunStepResult step;
  step.stepIndex = index;
  step.requestId = request.id;
  step.requestName = request.name;
  step.method = request.method;
  step.resolvedUrl = mask_secrets_in_text(response.finalUrl, vars);
  step.status = response.status;
  step.statusText = std::move(response.statusText);
  step.durationMs = response.durationMs;
  step.sizeBytes = response.sizeBytes;
  // Judged before the assertions are moved out of the response two lines down; afterwards the list
  // could look empty and the status alone would decide.
  step.passed = step_passed(response.assertions, response.status);
  step.error = std::nullopt;
  step.assertions = mask_assertion_texts(std::move(response.assertions), vars);
  step.extractedVars = mask_secret_extractions(std::move(response.extractedVars));
  step.responsePreview = response_preview(response.body, vars);
  return step;
}

// The step of a request that could not be executed.
RunStepResult failed_step(std::uint64_t index, const HttpRequestSpec& request, const AppError& error,
                          std::uint64_t duration_ms, const std::vector<EnvVariable>& vars) {
  RunStepResult step;
  step.stepIndex = index;
  step.requestId = request.id;
  step.requestName = request.name;
  step.method = request.method;
  step.resolvedUrl = mask_secrets_in_text(substitute_variables(request.url, vars), vars);
  step.status = std::nullopt;
  step.statusText.clear();
  step.durationMs = duration_ms;
  step.sizeBytes = 0;
  step.passed = false;
  step.error = mask_secrets_in_text(fmt_app_error(error), vars);
  return step;
}

// The steps as the report documents show them: the texts they carry masked
// once more with the run's final variables, so that a secret learnt late in
// the run is hidden in earlier steps too.
std::vector<RunStepResult> steps_for_reports(const std::vector<RunStepResult>& steps,
                                             const std::vector<EnvVariable>& vars) {
  std::vector<RunStepResult> out;
  out.reserve(steps.size());
  for (const auto& s : steps) {
    RunStepResult r;
    r.stepIndex = s.stepIndex;
    r.requestName = s.requestName;
    r.method = s.method;
    r.status = s.status;
    r.durationMs = s.durationMs;
    r.passed = s.passed;
    if (s.error) r.error = mask_secrets_in_text(*s.error, vars);
    r.assertions = mask_assertion_texts(s.assertions, vars);
    out.push_back(std::move(r));
  }
  return out;
}

void persist_run_variables(const std::filesystem::path& root, const std::vector<EnvVariable>& vars) {
  // Read anew instead of keeping the list from the start of the run, so that edits made to the
  // file meanwhile are merged with and not overwritten. A failed read ends the write-back quietly;
  // the run's report is not affected.
  auto file = load_environments_file(root);
  if (!file) return;
  EnvironmentsFile environments = std::move(file).value();
  auto profile = std::find_if(environments.profiles.begin(), environments.profiles.end(),
                              [&](const EnvironmentProfile& p) { return p.id == environments.activeId; });
  // No fallback to the first profile here, unlike when the run picks its variables: without a
  // profile of the active id nothing is written.
  if (profile == environments.profiles.end()) return;
  apply_run_variables(profile->variables, vars);
  (void)save_environments_file(root, environments);
}

}  // namespace

bool cancel_collection_runs(CancelFlagRegistry& registry, std::optional<std::string_view> run_id) noexcept {
  return cancel_flags(registry, run_id);
}

std::vector<HttpRequestSpec> filter_selected_requests(const std::vector<HttpRequestSpec>& requests,
                                                      const std::vector<std::string>& ids) {
  // Holds views into `ids`, which outlives it. Unknown ids are ignored and repeated ones count
  // once: requests a, b, c with ids c, a, a give a, c.
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  std::vector<HttpRequestSpec> out;
  for (const auto& r : requests) {
    if (wanted.count(r.id) != 0) out.push_back(r);
  }
  return out;
}

void upsert_run_variable(std::vector<EnvVariable>& vars, std::string_view target_var, std::string value,
                         bool secret) {
  const std::string_view key = trim(target_var);
  for (auto& v : vars) {
    // Stops at the first match, so a later entry with the same trimmed key is left as it is.
    if (trim(v.key) != key) continue;
    v.value = std::move(value);
    v.enabled = true;
    v.secret = v.secret || secret;
    return;
  }
  vars.push_back(EnvVariable{std::string(key), std::move(value), secret, true});
}

std::vector<ExtractionResult> mask_secret_extractions(std::vector<ExtractionResult> results) {
  for (auto& r : results) {
    // A secret extraction that found no value stays without one, so the mask does not suggest that
    // something was extracted.
    if (r.secret && r.value) r.value = std::string(kSecretMask);
  }
  return results;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  std::size_t count = 0;
  // Counts code points while `pos` advances in bytes, so the cut cannot split a character. With n
  // = 3, "héllo" stops at byte 4 and gives "hél...".
  while (pos < text.size() && count < n) {
    (void)next_code_point(text, pos);
    ++count;
  }
  // A text of exactly n characters ends here too, and so gets no dots.
  if (pos >= text.size()) return std::string(text);
  std::string out(text.substr(0, pos));
  out += "...";
  return out;
}

std::string response_preview(std::string_view body, const std::vector<EnvVariable>& vars) {
  // The dots come on top of the limit, so a shortened preview has kPreviewChars + 3 characters.
  return truncate_chars(mask_secret_values(body, vars), kPreviewChars);
}

std::vector<AssertionResult> mask_assertion_texts(std::vector<AssertionResult> results,
                                                  const std::vector<EnvVariable>& vars) {
  for (auto& a : results) {
    a.target = mask_secrets_in_text(a.target, vars);
    a.expected = mask_secrets_in_text(a.expected, vars);
    a.actual = mask_secrets_in_text(a.actual, vars);
  }
  return results;
}

void apply_run_variables(std::vector<EnvVariable>& profile, const std::vector<EnvVariable>& run_vars) {
  for (const auto& v : run_vars) {
    const std::string_view key = trim(v.key);
    // Looked up afresh for each run variable, since an append may move the list's storage. If two
    // run variables share a trimmed key, both land on the same entry and the later one wins.
    auto it = std::find_if(profile.begin(), profile.end(), [&](const EnvVariable& p) { return trim(p.key) == key; });
    if (it == profile.end()) {
      profile.push_back(v);
    } else {
      it->value = v.value;
      it->secret = v.secret;
      it->enabled = v.enabled;
    }
  }
}

bool step_passed(const std::vector<AssertionResult>& assertions, std::uint16_t status) {
  // With assertions the status plays no part: a 500 passes when an assertion that expects it
  // holds. Without them, 399 passes and 400 fails.
  if (assertions.empty()) return status < 400;
  return std::all_of(assertions.begin(), assertions.end(), [](const AssertionResult& a) { return a.passed; });
}

asio::awaitable<AppResult<CollectionRunReport>> run_collection(CollectionRunRequest order, CollectionRunContext ctx) {
  // Refers to the coroutine's own parameter, which lives in its frame, and so stays valid across
  // every co_await.
  const std::filesystem::path& root = ctx.workspace;

  // Requests: as given, or the stored collection's.
  std::vector<HttpRequestSpec> requests = std::move(order.requests);
  std::string name = order.collectionName;
  // An empty list means that the stored collection is to be run. A name given in the order still
  // takes precedence over the stored one.
  if (requests.empty()) {
    auto ensured = ensure_workspace(root);
    if (!ensured) co_return unexpected(std::move(ensured).error());
    auto listed = list_collection_files(root);
    if (!listed) co_return unexpected(std::move(listed).error());
    auto found = find_collection(listed.value(), order.collectionId);
    if (!found) co_return unexpected(AppError::workspace("collection not found: " + order.collectionId));
    requests = std::move(found->requests);
    if (is_blank(name)) name = found->name;
  }

  // Variables: as given, or the active profile's. When that read fails the
  // run has none, and nothing is written back at the end: the profile would
  // otherwise be judged by a list that never came from it.
  std::vector<EnvVariable> vars;
  bool variables_unreadable = false;
  if (order.envVariables.empty()) {
    auto file = load_environments_file(root);
    if (file) {
      const auto& profiles = file->profiles;
      auto active = std::find_if(profiles.begin(), profiles.end(),
                                 [&](const EnvironmentProfile& p) { return p.id == file->activeId; });
      if (active != profiles.end()) {
        vars = active->variables;
      } else if (!profiles.empty()) {
        vars = profiles.front().variables;
      }
    } else {
      variables_unreadable = true;
    }
  } else {
    vars = std::move(order.envVariables);
  }

  std::vector<HttpRequestSpec> selected =
      order.selectedRequestIds.empty() ? std::move(requests) : filter_selected_requests(requests, order.selectedRequestIds);
  // The last early return. It comes before the flag is registered, so a refused run leaves no
  // entry in the registry.
  if (selected.empty()) co_return unexpected(AppError::invalid_input("no requests selected to run"));

  const std::string run_id = new_uuid_v4();
  // Kept in a local as well, since the loop and the final check read it directly and not through
  // the registry, which may be null.
  const CancelFlag flag = make_cancel_flag();
  register_cancel_flag(ctx.run_flags, run_id, flag);

  const std::string run_name = is_blank(name) ? order.collectionId : name;
  const std::uint64_t total_steps = selected.size();
  // Capped before the conversion, so that a huge unsigned value cannot overflow the signed
  // milliseconds: 45000 becomes 30000.
  const auto delay = std::chrono::milliseconds(std::min(order.delayMs, kMaxRunDelayMs));
  std::vector<RunStepResult> steps;
  steps.reserve(selected.size());
  const auto run_start = Clock::now();
  auto executor = co_await asio::this_coro::executor;

  for (const HttpRequestSpec& request : selected) {
    // Checked before each request; one already under way is not interrupted by the flag, and its
    // step is still recorded.
    if (flag->load()) break;
    // Each pass that sends a request appends exactly one step, so the indexes run from 0 without
    // gaps.
    const std::uint64_t index = steps.size();
    const auto step_start = Clock::now();
    auto sending = execute_request(request, vars);
    AppResult<HttpResponseData> response = co_await std::move(sending);
    // An answered step takes its duration from the response, a failed one from the clock started
    // above. Only the answered branch can change `vars`, and it does so before the next request is
    // sent.
    RunStepResult step = response ? answered_step(index, request, std::move(response).value(), vars)
                                  : failed_step(index, request, response.error(), whole_ms_since(step_start), vars);
    if (ctx.on_step) {
      RunnerProgress progress{run_id, step.stepIndex, total_steps, step.requestName, step.passed, step.status,
                              step.durationMs};
      // An exception from the callback is dropped: a listener that has gone away must not end the
      // run or lose the steps gathered so far.
      try {
        ctx.on_step(progress);
      } catch (...) {
      }
    }
    // Read before the step is moved into the list on the next line.
    const bool failed = !step.passed;
    steps.push_back(std::move(step));
    if (failed && order.stopOnFailure) break;
    // No pause after the last step: with three requests the run waits after indexes 0 and 1 only.
    // A cancel that arrives during the pause is seen at the top of the loop, before the next
    // request.
    if (delay.count() > 0 && index + 1 < total_steps && !flag->load()) {
      asio::steady_timer timer(executor, delay);
      auto waiting = timer.async_wait(asio::use_awaitable);
      co_await std::move(waiting);
    }
  }

  unregister_cancel_flag(ctx.run_flags, run_id);
  // Read once, so that the documents and the report agree. It is also true when the cancel came
  // during the last request and every step was run.
  const bool cancelled = flag->load();

  RunCounters counters;
  counters.totalSteps = total_steps;
  counters.executedSteps = steps.size();
  for (const auto& s : steps) {
    counters.passedSteps += s.passed ? 1 : 0;
    counters.totalAssertions += s.assertions.size();
    for (const auto& a : s.assertions) counters.passedAssertions += a.passed ? 1 : 0;
  }
  // Steps that were not run count as neither passed nor failed: five selected and a stop at the
  // third after two passes give total 5, executed 3, passed 2, failed 1.
  counters.failedSteps = counters.executedSteps - counters.passedSteps;
  // Wall time of the whole loop, pauses and progress callbacks included, so it can exceed the sum
  // of the step durations.
  counters.totalDurationMs = whole_ms_since(run_start);

  CollectionRunReport report;
  {
    // The masked copy serves the documents alone and is released at the end of this block; the
    // report gets the original steps.
    const std::vector<RunStepResult> shown = steps_for_reports(steps, vars);
    report.markdownReport = render_markdown_report(run_name, counters, cancelled, shown);
    report.junitXml =
        render_junit_report(run_name, counters.totalSteps, counters.failedSteps, counters.totalDurationMs, shown);
  }

  // Also done for a cancelled or stopped run, with the values extracted up to then.
  if (order.persistExtractedVars && !variables_unreadable) persist_run_variables(root, vars);

  report.runId = run_id;
  report.collectionId = order.collectionId;
  report.collectionName = run_name;
  report.cancelled = cancelled;
  report.totalSteps = counters.totalSteps;
  report.executedSteps = counters.executedSteps;
  report.passedSteps = counters.passedSteps;
  report.failedSteps = counters.failedSteps;
  report.totalAssertions = counters.totalAssertions;
  report.passedAssertions = counters.passedAssertions;
  report.totalDurationMs = counters.totalDurationMs;
  // Moved only now: the counters and documents needed the steps, and the masking and the
  // write-back needed the variables.
  report.steps = std::move(steps);
  report.finalVars = std::move(vars);
  co_return report;
}

}  // namespace harbinet
