// Allocator settings for a long-running server that handles document-sized buffers on many
// threads.
#pragma once

#include <cstddef>

namespace docextract::sys {

// Buffers of this size or more get pages of their own from the system and give them back when
// freed. Fixing the threshold also stops glibc from raising it after the first large free,
// which would otherwise leave every later multi-megabyte buffer in a thread's arena for good.
inline constexpr std::size_t kMmapThresholdBytes = std::size_t{4} << 20;
// At most this many malloc arenas however many threads run: each arena keeps its own free
// memory, and hundreds of request threads would otherwise keep hundreds of them.
inline constexpr int kMallocArenas = 4;
// Free memory at the top of an arena is kept up to this much. Below it, every request would
// hand back the pages of its body buffers and fault fresh ones in for the next request (about
// 15 µs a page on these machines); what is kept is at most this much per arena, and buffers
// above kMmapThresholdBytes still go back to the system when freed.
inline constexpr std::size_t kTrimThresholdBytes = std::size_t{4} << 20;

// Applies the settings above; call first thing in main, before any thread starts.
void tune_memory();

}  // namespace docextract::sys
