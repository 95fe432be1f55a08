/*
 * Drives the limit on page reloads with made-up time points instead of a real clock, so a minute
 * passes without waiting, and checks the wording for each way a web process can end.
 */
#include "src/shell/page_restarts.h"

#include <gtest/gtest.h>

namespace harbinet::shell {
namespace {

using std::chrono::seconds;

TEST(PageRestarts, ThreeReloadsAMinuteThenNoneUntilTheOldestIsAMinuteOld) {
  PageRestarts r;
  const auto t0 = PageRestarts::Clock::time_point{} + seconds(1000);
  EXPECT_TRUE(r.take(t0));
  EXPECT_TRUE(r.take(t0 + seconds(10)));
  EXPECT_TRUE(r.take(t0 + seconds(20)));
  EXPECT_FALSE(r.take(t0 + seconds(30))) << "a fourth within the minute";
  EXPECT_FALSE(r.take(t0 + seconds(59)));
  EXPECT_EQ(r.recent(t0 + seconds(59)), 3u) << "refused ones are not counted";
  // The takes at 0, 10 and 20 fill the limit. At exactly 60 the first no longer counts, which
  // leaves 10, 20 and 60, so 61 is refused again.
  EXPECT_TRUE(r.take(t0 + seconds(60))) << "the first is a minute old";
  EXPECT_FALSE(r.take(t0 + seconds(61)));
  EXPECT_EQ(r.recent(t0 + seconds(200)), 0u);
}

TEST(PageRestarts, AskingAgainStartsAfresh) {
  PageRestarts r;
  const auto t0 = PageRestarts::Clock::time_point{} + seconds(5);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.take(t0));
  // The same instant is used throughout, so reset() alone can explain the next success.
  EXPECT_FALSE(r.take(t0));
  r.reset();
  EXPECT_TRUE(r.take(t0));
}

TEST(PageRestarts, ReasonsInWords) {
  EXPECT_EQ(web_process_end_text(WEBKIT_WEB_PROCESS_CRASHED), "crashed");
  EXPECT_EQ(web_process_end_text(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT), "exceeded its memory limit");
  EXPECT_EQ(web_process_end_text(WEBKIT_WEB_PROCESS_TERMINATED_BY_API), "was ended by the program");
}

}  // namespace
}  // namespace harbinet::shell
