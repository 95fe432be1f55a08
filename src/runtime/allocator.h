#pragma once
// How the process gives memory back to the system. A desktop session that
// has held a few 20 MiB bodies (and the documents parsed from them) should
// return near its idle size once they are released.
//
//   tune_allocator();        // once, at start-up (repeating it is harmless)
//   ...                      // a large response released
//   release_free_memory();   // hands freed pages back to the system
//
// With glibc: large buffers are mapped on their own from 1 MiB on, at a
// fixed threshold (by default the threshold grows with each large buffer
// freed, up to 32 MiB, after which such buffers stay in the heaps), and the
// trim gives back every free page of every heap. Elsewhere both do nothing.
#include <cstddef>
#include <cstdint>

namespace harbinet {

// Buffers from this size on are mapped and unmapped on their own.
inline constexpr std::size_t kMmapThreshold = std::size_t{1} << 20;
// A send whose body reached this size is followed by release_free_memory.
inline constexpr std::uint64_t kReleaseAfterBodyBytes = std::uint64_t{1} << 20;

void tune_allocator() noexcept;
void release_free_memory() noexcept;

}  // namespace harbinet
