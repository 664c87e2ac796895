// The program's start-up and lifetime: paths and the uploads folder, the HTTP API on a
// background thread, then the window in the foreground until the user closes it; or, as a
// service (--serve), the API alone until SIGTERM or SIGINT.
#pragma once

#include "app/command_line.h"

namespace docextract::app {

// Runs the program and ends the process; never returns. Exits non-zero (without the closing
// line) only when the base folder or the uploads folder is unusable, or when the service's
// port cannot be taken.
[[noreturn]] void run_program(const StartOptions& options);

}  // namespace docextract::app
