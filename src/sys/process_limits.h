// Resource limits of a child process (memory, processor time, core dumps), set from outside
// with prlimit so that the child cannot lift them.
//
//   sys::ChildProcess child = sys::ChildProcess::spawn(program, arguments, options);
//   if (int error = sys::limit_process(child.pid(), {.address_space_bytes = 1 << 30})) ...
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace docextract::sys {

// True in builds under AddressSanitizer: their shadow memory reserves terabytes of address
// space, so an address-space limit would stop every process at its first instruction.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizerBuild = true;
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif

struct ProcessLimits {
  uint64_t address_space_bytes = 0;  // RLIMIT_AS; 0: left as it is
  unsigned cpu_seconds = 0;          // RLIMIT_CPU soft limit (SIGXCPU); 0: left as it is
  unsigned cpu_seconds_hard = 0;     // RLIMIT_CPU hard limit (SIGKILL); 0: the soft limit
  bool core_dumps = false;           // RLIMIT_CORE 0 unless true: a dump would hold the data
};

// Applies `limits` to the running process `pid`. 0, or the errno value of what failed.
int limit_process(pid_t pid, const ProcessLimits& limits);

// Sets this process's soft processor-time limit to what it has used so far plus `seconds`
// (never above the hard limit), so that a long-lived process grants each task the same
// allowance. 0, or the errno value of what failed.
int allow_cpu_seconds_from_now(unsigned seconds);

}  // namespace docextract::sys
