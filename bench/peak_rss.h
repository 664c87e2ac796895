// The peak resident memory of this process so far, for the drivers that measure one document
// per process.
#pragma once

#include <sys/resource.h>

inline long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // kilobytes on Linux
}
