#include "sys/memory_tuning.h"

#include <malloc.h>

#include <limits>

namespace docextract::sys {

void tune_memory() {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThresholdBytes));
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThresholdBytes));
}

void tune_memory_for_documents() {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kDocumentMmapThresholdBytes));
  // Never trimmed on free: what a document freed goes back only through return_free_memory().
  ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
}

void return_free_memory() { ::malloc_trim(0); }

}  // namespace docextract::sys
