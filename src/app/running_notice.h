// The notice a second start shows when the window's port is already taken, most likely by the
// program started before: a small window that says so, in place of a silent failure when the
// program was started from the applications menu, with no terminal to read.
//
//   try { run_window(paths); } catch (const PortTakenError&) { show_running_notice(options); }
#pragma once

#include <string>

#include "app/window_shell.h"

namespace docextract::app {

inline constexpr char kRunningNoticeTitle[] = "Программа уже запущена";

// The notice as a self-contained page in a data: URL (no server is needed to show it).
std::string running_notice_url(int page_port);

// Opens the notice in an application window of the browser that the window would use and
// waits until the user closes it. Throws std::runtime_error (Russian) when no browser is
// found or it cannot be started.
void show_running_notice(const WindowOptions& options);

}  // namespace docextract::app
