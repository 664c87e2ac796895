// The process's open-file limit. A desktop session and systemd start programs with a soft
// limit of 1024 descriptors, far below what a server with a thousand connections needs; the
// hard limit, which only the administrator sets, is usually much higher.
//
//   const uint64_t limit = sys::raise_open_file_limit();  // once, at start
//   if (!sys::descriptors_available(8)) refuse_as_busy();
#pragma once

#include <cstdint>

namespace docextract::sys {

// Raises the soft limit of open files to the hard one and returns the soft limit in force.
uint64_t raise_open_file_limit() noexcept;
// The soft limit of open files now.
uint64_t open_file_limit() noexcept;
// True when at least `count` more descriptors can be opened right now (a snapshot: other
// threads may take them next).
bool descriptors_available(int count) noexcept;

}  // namespace docextract::sys
