// The start-up raise of the descriptor limit, on this process's own limit.
#include "src/runtime/descriptor_limit.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace harbinet {
namespace {

TEST(DescriptorLimit, RaisesTheSoftLimitToTheHardOne) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max == RLIM_INFINITY || old.rlim_max <= 256) GTEST_SKIP() << "no room under the hard limit here";

  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_EQ(descriptor_soft_limit(), 256u);

  EXPECT_EQ(raise_descriptor_limit(), old.rlim_max);
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, old.rlim_max);
  EXPECT_EQ(now.rlim_max, old.rlim_max) << "the hard limit is left alone";
  EXPECT_EQ(raise_descriptor_limit(), old.rlim_max) << "repeating it changes nothing";
  ::setrlimit(RLIMIT_NOFILE, &old);
}

}  // namespace
}  // namespace harbinet
