// The window shell: serves WEB_DIR and the bridge to the page operations on 127.0.0.1:8000
// and shows the start page in a Chrome or Chromium application window.
#pragma once

#include "app/paths.h"

namespace docextract::app {

// Opens the window and returns when the user closes it. Throws std::runtime_error with a
// Russian message when the window cannot be opened (no browser found, the browser died at
// once, the page port is taken).
void run_window(const Paths& paths);

}  // namespace docextract::app
