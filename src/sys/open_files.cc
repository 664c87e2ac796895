#include "sys/open_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace docextract::sys {
namespace {

// More than any caller asks for at once.
constexpr int kMostProbed = 64;

}  // namespace

uint64_t raise_open_file_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = limit.rlim_max;
  }
  return limit.rlim_cur;
}

uint64_t open_file_limit() noexcept {
  rlimit limit{};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
}

bool descriptors_available(int count) noexcept {
  if (count > kMostProbed) count = kMostProbed;
  std::array<int, kMostProbed> taken{};
  int opened = 0;
  while (opened < count) {
    int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0 && errno == EBADF) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    taken[static_cast<size_t>(opened++)] = fd;
  }
  for (int i = 0; i < opened; ++i) ::close(taken[static_cast<size_t>(i)]);
  return opened == count;
}

}  // namespace docextract::sys
