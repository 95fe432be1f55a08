/*
 * Passes heap tuning and trimming to glibc, and compiles to empty functions with any other C
 * library.
 */
#include "src/runtime/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <mutex>

namespace harbinet {

void tune_allocator() noexcept {
#if defined(__GLIBC__)
  static std::once_flag once;
  // mallopt takes an int, which 1 << 20 = 1048576 fits; a refused setting is ignored.
  std::call_once(once, [] { (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold)); });
#endif
}

void release_free_memory() noexcept {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

}  // namespace harbinet
