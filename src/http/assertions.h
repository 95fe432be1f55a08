#pragma once
// Pass/fail checks on a response.
//
//   std::vector<AssertionResult> evaluate_assertions(rules, view)
//
// gives one result per enabled rule, in list order; disabled rules give
// nothing. Evaluation never fails: every problem is a failed result whose
// `actual` says what was wrong. The JSON document is parsed (once) only when
// an enabled "json_field_equals" rule is reached. Header values are checked
// unmasked; a "header_exists" actual is masked.
#include <vector>

#include "model/records.h"
#include "src/http/response_view.h"

namespace harbinet {

// One enabled rule against the response (the enabled flag is not looked at).
AssertionResult evaluate_assertion(const AssertionRule& rule, const ResponseView& response);

// Every enabled rule in order.
std::vector<AssertionResult> collect_assertion_results(const std::vector<AssertionRule>& rules,
                                                       const ResponseView& response);

// The entry point for the request engine; the same as collect_assertion_results.
inline std::vector<AssertionResult> evaluate_assertions(const std::vector<AssertionRule>& rules,
                                                        const ResponseView& response) {
  return collect_assertion_results(rules, response);
}

}  // namespace harbinet
