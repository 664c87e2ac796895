#include "sys/seccomp_confinement.h"

#include <seccomp.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

namespace docextract::sys {
namespace {

struct FilterRelease {
  void operator()(void* filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterRelease>;

}  // namespace

int confine_this_process(const Confinement& confinement) {
  // Everything not named below stays allowed; the filter also sets no_new_privs.
  Filter filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter) return ENOMEM;
  int result = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 1,
                                SCMP_A0(SCMP_CMP_NE, AF_UNIX));
  // io_uring can open and connect sockets without the socket call.
  if (result == 0) {
    result = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(io_uring_setup), 0);
  }
  if (result == 0 && !confinement.allow_exec) {
    result = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(execve), 0);
    if (result == 0) {
      result = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(execveat), 0);
    }
  }
  if (result == 0) result = seccomp_load(filter.get());
  return result < 0 ? -result : result;
}

}  // namespace docextract::sys
