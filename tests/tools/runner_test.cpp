// The collection runner's own rules: selection, carried variables, the
// pass rule, previews and masking of what a step shows, and how the run's
// variables go back into a profile that may have changed meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/tools/runner.h"
#include "src/workspace/env.h"

namespace harbinet {
namespace {

const std::string kMask(kSecretMask);

HttpRequestSpec req(std::string id) {
  HttpRequestSpec r;
  r.id = id;
  r.name = "n-" + id;
  return r;
}

// Reduces requests to their ids, so that selection and order can be compared in one go.
std::vector<std::string> ids(const std::vector<HttpRequestSpec>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) out.push_back(r.id);
  return out;
}

TEST(RunnerFilterSelectedRequests, KeepsRequestOrderAndComparesExactly) {
  const std::vector<HttpRequestSpec> all = {req("a"), req("b"), req("c"), req("B")};
  // The selection acts as a set: the order comes from the request list, a repeated id selects
  // once, and the unknown "x" is ignored.
  EXPECT_EQ(ids(filter_selected_requests(all, {"c", "a", "a", "x"})), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ids(filter_selected_requests(all, {"b"})), (std::vector<std::string>{"b"}));
  // Ids are not trimmed, so a leading blank matches nothing.
  EXPECT_EQ(ids(filter_selected_requests(all, {" a"})), (std::vector<std::string>{}));
}

TEST(RunnerUpsertRunVariable, UpdatesByTrimmedKeyOrAppends) {
  struct Case {
    const char* label;
    std::vector<EnvVariable> before;
    std::string target;
    bool secret;
    std::vector<EnvVariable> after;
  };
  // Variables are written as key, value, secret, enabled. Keys are compared after trimming both
  // sides, but an existing key keeps its spelling. The first row also shows that an update
  // switches a disabled variable on. The secret flag can only be raised: it ends up true if either
  // the old variable or the extraction was secret.
  const Case cases[] = {
      {"trimmed target finds a plain key", {{"token", "old", false, false}}, " token ", false,
       {{"token", "new", false, true}}},
      {"key written with blanks is kept as written", {{" token", "old", false, true}}, "token", false,
       {{" token", "new", false, true}}},
      {"the first of two wins", {{"t", "1", false, true}, {"t", "2", false, true}}, "t", false,
       {{"t", "new", false, true}, {"t", "2", false, true}}},
      {"a secret stays secret", {{"t", "old", true, true}}, "t", false, {{"t", "new", true, true}}},
      {"a secret extraction makes it secret", {{"t", "old", false, true}}, "t", true, {{"t", "new", true, true}}},
      {"keys are case-sensitive", {{"Token", "x", false, true}}, "token", true,
       {{"Token", "x", false, true}, {"token", "new", true, true}}},
      {"appended key is trimmed", {}, " token ", false, {{"token", "new", false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto vars = c.before;
    upsert_run_variable(vars, c.target, "new", c.secret);
    // Comparing the whole list also proves that the other entries and their order are untouched.
    EXPECT_EQ(vars, c.after);
  }
}

// The secret flag alone decides, not whether the extraction matched: rs[3] is hidden although it
// did not match. An absent value stays absent instead of turning into a mask, so a step can still
// show that nothing was extracted.
TEST(RunnerMaskSecretExtractions, HidesSecretValuesMatchedOrNot) {
  std::vector<ExtractionResult> rs(4);
  rs[0].value = "s1";
  rs[0].secret = true;
  rs[0].matched = true;
  rs[1].value = "plain";
  rs[1].matched = true;
  rs[2].secret = true;  // no value
  rs[3].value = "s2";
  rs[3].secret = true;  // a value, but not matched
  const auto out = mask_secret_extractions(rs);
  EXPECT_EQ(out[0].value, kMask);
  EXPECT_EQ(out[1].value, "plain");
  EXPECT_EQ(out[2].value, std::nullopt);
  EXPECT_EQ(out[3].value, kMask);
  EXPECT_TRUE(out[0].matched);
}

TEST(RunnerTruncateChars, CountsCodePoints) {
  const std::string e_acute = "\xC3\xA9";
  EXPECT_EQ(truncate_chars("abc", 3), "abc");
  // The dots come on top of the limit: 3 characters are kept and the result is 6 long. Text of
  // exactly the limit is left alone.
  EXPECT_EQ(truncate_chars("abcd", 3), "abc...");
  EXPECT_EQ(truncate_chars("", 3), "");
  EXPECT_EQ(truncate_chars(e_acute + e_acute + e_acute, 2), e_acute + e_acute + "...");
  EXPECT_EQ(truncate_chars(std::string(600, 'x'), 600), std::string(600, 'x'));
  EXPECT_EQ(truncate_chars(std::string(601, 'x'), 600), std::string(600, 'x') + "...");
  std::string multi;
  for (int i = 0; i < 601; ++i) multi += "\xE2\x82\xAC";  // one euro sign, three bytes
  const std::string cut = truncate_chars(multi, 600);
  // 600 characters of three bytes each make 1800 bytes, so the cut falls between characters and
  // never inside one.
  EXPECT_EQ(cut, multi.substr(0, 1800) + "...");
}

TEST(RunnerResponsePreview, MasksBeforeCuttingSoNoPartOfASecretShows) {
  const std::vector<EnvVariable> vars = {{"token", "SECRET-TOKEN-VALUE", true, true}};
  // The secret straddles character 600.
  const std::string body = std::string(595, 'a') + "SECRET-TOKEN-VALUE" + std::string(50, 'b');
  const std::string preview = response_preview(body, vars);
  EXPECT_EQ(preview.find("SECRE"), std::string::npos) << preview;
  // After masking, the text is 595 letters followed by the mask. The limit of 600 leaves room for
  // 5 mask characters, each three bytes long, hence 15 bytes. Cutting first would have left the
  // start of the secret, too short to be recognised and masked.
  EXPECT_EQ(preview, std::string(595, 'a') + kMask.substr(0, 5 * 3) + "...");
  // Disabled or non-secret variables are not masked.
  const std::vector<EnvVariable> open = {{"t", "aaa", false, true}, {"u", "bbb", true, false}};
  EXPECT_EQ(response_preview("aaa bbb", open), "aaa bbb");
}

TEST(RunnerMaskAssertionTexts, TargetExpectedAndActual) {
  const std::vector<EnvVariable> vars = {{"k", "hunter2", true, true}};
  AssertionResult a;
  a.target = "$.hunter2";
  a.expected = "x-hunter2-y";
  a.actual = "hunter2";
  a.passed = false;
  // The secret is replaced wherever it occurs inside a text, and the surrounding characters and
  // the verdict are kept.
  const auto out = mask_assertion_texts({a}, vars);
  EXPECT_EQ(out[0].target, "$." + kMask);
  EXPECT_EQ(out[0].expected, "x-" + kMask + "-y");
  EXPECT_EQ(out[0].actual, kMask);
  EXPECT_FALSE(out[0].passed);
}

TEST(RunnerStepPassed, AssertionsDecideElseTheStatus) {
  AssertionResult ok;
  ok.passed = true;
  AssertionResult bad;
  // Without assertions any status below 400 passes, so redirects count as success.
  const std::pair<std::uint16_t, bool> by_status[] = {{200, true}, {301, true}, {399, true}, {400, false}, {500, false}};
  for (const auto& [status, passed] : by_status) EXPECT_EQ(step_passed({}, status), passed) << status;
  // Once there are assertions the status no longer matters: a 500 passes if all of them hold, and
  // a 200 fails if one does not.
  EXPECT_TRUE(step_passed({ok, ok}, 500));
  EXPECT_FALSE(step_passed({ok, bad}, 200));
}

TEST(RunnerApplyRunVariables, UpdatesByTrimmedKeyAndKeepsWhatTheRunNeverKnew) {
  // The profile as saved during the run: a new variable, and one renamed
  // with blanks around its key.
  std::vector<EnvVariable> profile = {
      {"baseUrl", "http://edited", false, true},
      {" token ", "stale", false, true},
      {"added", "during the run", false, true},
  };
  const std::vector<EnvVariable> run = {
      {"baseUrl", "http://old", false, true},
      {"token", "fresh", true, true},
      {"userId", "42", false, true},
  };
  // The run's value wins even over the edit made meanwhile, so baseUrl goes back to the old
  // address. The token takes value and secret flag from the run but keeps its blanks, "added"
  // stays because the run has no such key, and userId is appended at the end.
  apply_run_variables(profile, run);
  EXPECT_EQ(profile, (std::vector<EnvVariable>{
                         {"baseUrl", "http://old", false, true},
                         {" token ", "fresh", true, true},
                         {"added", "during the run", false, true},
                         {"userId", "42", false, true},
                     }));
}

}  // namespace
}  // namespace harbinet
