// Where the window's results go and how they are written: into the user's download folder,
// under the name the page asks for or, when that name is taken, "name (2).ext", "name (3).ext"…
// An existing file is never replaced, and never one of the program's own files.
//
//   std::filesystem::path written = save_result_file(context, "счёт_invoice.csv", bytes);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/bridge.h"

namespace docextract::app {

// Names tried for one result before giving up: "name", "name (2)" … "name (kMaxNumberedNames)".
inline constexpr int kMaxNumberedNames = 1000;

// home / "Downloads" when it exists, otherwise the desktop's download folder
// (~/.config/user-dirs.dirs) when it exists, otherwise the program's base folder.
std::filesystem::path result_folder(const BridgeContext& context);

// `name` with " (number)" before its extension: "a.json" → "a (2).json", "a" → "a (2)".
std::string numbered_name(const std::string& name, int number);

// Writes `bytes` into result_folder under the last component of `filename`, which must end
// in `ending` (".json", ".csv"; any letter case), numbered when the name is taken. Returns the
// path written; throws std::runtime_error with a Russian message otherwise.
std::filesystem::path save_result_file(const BridgeContext& context, const std::string& filename,
                                       std::string_view ending, std::string_view bytes);

}  // namespace docextract::app
