#include "sys/process_limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

namespace docextract::sys {
namespace {

using Resource = decltype(RLIMIT_AS);

int set_limit(pid_t pid, Resource resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  return ::prlimit(pid, resource, &limit, nullptr) == 0 ? 0 : errno;
}

}  // namespace

int limit_process(pid_t pid, const ProcessLimits& limits) {
  if (limits.address_space_bytes != 0) {
    const rlim_t bytes = limits.address_space_bytes;
    if (int error = set_limit(pid, RLIMIT_AS, bytes, bytes)) return error;
  }
  if (limits.cpu_seconds != 0) {
    const rlim_t hard = std::max(limits.cpu_seconds, limits.cpu_seconds_hard);
    if (int error = set_limit(pid, RLIMIT_CPU, limits.cpu_seconds, hard)) return error;
  }
  if (!limits.core_dumps) {
    if (int error = set_limit(pid, RLIMIT_CORE, 0, 0)) return error;
  }
  return 0;
}

int allow_cpu_seconds_from_now(unsigned seconds) {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return errno;
  rlimit limit{};
  if (::getrlimit(RLIMIT_CPU, &limit) != 0) return errno;
  // The limit counts whole seconds of user and system time together; round what was used up.
  const rlim_t used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
  rlim_t wanted = used + seconds;
  if (limit.rlim_max != RLIM_INFINITY) wanted = std::min(wanted, limit.rlim_max);
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_CPU, &limit) == 0 ? 0 : errno;
}

}  // namespace docextract::sys
