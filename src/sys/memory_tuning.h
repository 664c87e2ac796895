// Allocator settings: for a long-running server that handles document-sized buffers on many
// threads, and for a document worker that reads one document at a time on one thread.
#pragma once

#include <cstddef>
#include <string_view>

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

// In a document worker, buffers up to this size come from the heap (the most glibc allows):
// a page drawn at 150 dpi (6.5 MB of pixels for A4) and the image decoded for it among them.
inline constexpr std::size_t kDocumentMmapThresholdBytes = std::size_t{32} << 20;

// The glibc tunable a document worker starts with (read only as a process starts, so it goes in
// the worker's environment): its heap is backed by transparent huge pages where the system
// allows them, each 2 MB faulted in at once instead of as 512 pages of 4 KB. A document's
// bytes, a drawn page's pixels and its decoded scan are megabytes each, and the second worker
// of a document starts with all of them to fault in.
inline constexpr std::string_view kDocumentMallocTunable = "glibc.malloc.hugetlb=1";

// Applies the server's settings above; call first thing in main, before any thread starts.
void tune_memory();

// Applies the document worker's settings, on its one thread: memory freed while a document is
// read stays with the process, so that each page reuses the pages of memory the one before
// faulted in instead of faulting in some 2,500 fresh ones (10–15 µs each on these machines:
// 25–40 ms of processor time for an A4 page drawn at 150 dpi). The worker returns it with
// return_free_memory() once it has waited a while for the next document.
void tune_memory_for_documents();

// Gives the free memory of the heap back to the system.
void return_free_memory();

}  // namespace docextract::sys
