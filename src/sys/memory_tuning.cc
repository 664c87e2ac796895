#include "sys/memory_tuning.h"

#include <malloc.h>

namespace docextract::sys {

void tune_memory() {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThresholdBytes));
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThresholdBytes));
}

}  // namespace docextract::sys
