// The window shell: serves WEB_DIR and the bridge to the page operations on 127.0.0.1:8000
// and shows the start page in a Chrome or Chromium application window.
//
//   run_window(paths);              // the fixed settings, until the user closes the window
//
//   WindowOptions options = default_window_options();
//   options.port = 0;               // any free port, for tests
//   open_window(paths, options);
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "app/paths.h"
#include "app/settings_environment.h"

namespace docextract::app {

struct WindowOptions {
  int port = 8000;                                // page server port on 127.0.0.1; 0: any free
  std::string search_path;                        // where to look for the browser (PATH form)
  std::filesystem::path home_dir;                 // where py_save_json looks for Downloads
  std::chrono::milliseconds startup_grace{2000};  // a browser failing sooner never opened
  SettingsEnvironment settings_environment;       // what the environment fixes of the settings
};

// The fixed settings: port 8000, the process's PATH, the user's home folder.
WindowOptions default_window_options();

// Serves WEB_DIR and the bridge, opens the browser window on index.html and returns when the
// browser ends. Throws std::runtime_error with a Russian message when the window cannot be
// opened (no browser found, the browser died at once, the page port is taken); the page
// server is stopped and the browser profile removed on every path.
void open_window(const Paths& paths, const WindowOptions& options);

// open_window with default_window_options() and the settings `environment` fixes.
void run_window(const Paths& paths, const SettingsEnvironment& environment = {});

}  // namespace docextract::app
