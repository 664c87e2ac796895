// The program's start-up and lifetime: paths and the uploads folder, the HTTP API on a
// background thread, then the window in the foreground until the user closes it.
#pragma once

namespace docextract::app {

// Runs the program and ends the process; never returns. Exits non-zero (without the closing
// line) only when the uploads folder cannot be created.
[[noreturn]] void run_program();

}  // namespace docextract::app
