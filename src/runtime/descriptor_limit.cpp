/*
 * Reads and raises the process's soft RLIMIT_NOFILE; on Windows both functions just answer 0.
 */
#include "src/runtime/descriptor_limit.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#if defined(__APPLE__)
#include <sys/syslimits.h>  // OPEN_MAX
#endif
#endif

#include <limits>

namespace harbinet {

namespace {

#if !defined(_WIN32)
std::uint64_t as_count(rlim_t value) noexcept {
  // No limit becomes the largest count, so it compares above any finite one.
  if (value == RLIM_INFINITY) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}
#endif

}  // namespace

std::uint64_t descriptor_soft_limit() noexcept {
#if defined(_WIN32)
  return 0;
#else
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return as_count(limit.rlim_cur);
#endif
}

std::uint64_t raise_descriptor_limit() noexcept {
#if !defined(_WIN32)
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
    rlim_t wanted = limit.rlim_max;
#if defined(__APPLE__)
    // There the soft limit may not pass OPEN_MAX, whatever the hard one says.
    if (wanted == RLIM_INFINITY || wanted > OPEN_MAX) wanted = OPEN_MAX;
#endif
    // Never lowers the limit: with 12000 in force and a cap of 10240, nothing is set.
    if (wanted > limit.rlim_cur) {
      // setrlimit writes both fields, so the copy carries the hard limit through unchanged.
      rlimit raised = limit;
      raised.rlim_cur = wanted;
      (void)::setrlimit(RLIMIT_NOFILE, &raised);
    }
  }
#endif
  // Read afresh because setrlimit's result is ignored: after a refusal this answers the old limit.
  return descriptor_soft_limit();
}

}  // namespace harbinet
