/*
 * Checks that an environment variable can answer a confirm dialog in advance. An exact "yes" or
 * "no" settles it, and anything else leaves the question to be asked.
 */
#include "src/shell/script_dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace harbinet::shell {
namespace {

TEST(ConfirmAnswerSeam, OnlyExactYesOrNoAnswersWithoutAsking) {
  struct Case {
    const char* value;
    ConfirmAnswer want;
  };
  // The null row stands for an unset variable. Nothing is trimmed or folded: " yes", "yes" with a
  // line break and "YES" all still ask.
  const Case cases[] = {
      {nullptr, ConfirmAnswer::Ask}, {"yes", ConfirmAnswer::Yes}, {"no", ConfirmAnswer::No},
      {"", ConfirmAnswer::Ask},      {"YES", ConfirmAnswer::Ask}, {" yes", ConfirmAnswer::Ask},
      {"yes\n", ConfirmAnswer::Ask}, {"true", ConfirmAnswer::Ask}, {"1", ConfirmAnswer::Ask},
      {"n", ConfirmAnswer::Ask},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(confirm_answer_from(c.value), c.want) << (c.value != nullptr ? c.value : "(unset)");
  }
}

TEST(ConfirmAnswerSeam, ReadsTheVariableAtEachCall) {
  const std::string name(kConfirmAnswerVariable);
  ASSERT_EQ(name, "HARBINET_CONFIRM_ANSWER");
  ::unsetenv(name.c_str());
  // Changing the variable between calls shows that its value is not cached. It is unset at the end
  // so that later tests in this process do not inherit an answer.
  EXPECT_EQ(confirm_answer_from_environment(), ConfirmAnswer::Ask);
  ::setenv(name.c_str(), "no", 1);
  EXPECT_EQ(confirm_answer_from_environment(), ConfirmAnswer::No);
  ::setenv(name.c_str(), "yes", 1);
  EXPECT_EQ(confirm_answer_from_environment(), ConfirmAnswer::Yes);
  ::unsetenv(name.c_str());
}

}  // namespace
}  // namespace harbinet::shell
