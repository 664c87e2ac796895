// Confinement of a process that handles untrusted input, with a seccomp filter: it can no
// longer reach the network, and (unless allowed) no longer start other programs.
#pragma once

namespace docextract::sys {

struct Confinement {
  // execve/execveat stay allowed (a process that runs a helper program).
  bool allow_exec = false;
};

// Installs the filter in the calling process (and all it starts later; it cannot be lifted).
// Sockets other than local (AF_UNIX) ones fail with EACCES, io_uring (which could open them
// too) and program starts with EPERM.
// 0, or the errno value of what failed.
int confine_this_process(const Confinement& confinement);

}  // namespace docextract::sys
