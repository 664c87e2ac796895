// The user's home folder, where py_save_json looks for Downloads.
#pragma once

#include <filesystem>

namespace docextract::app {

// HOME when it is set and not empty, otherwise the home folder of the password database
// entry of the current user. Empty when neither is known.
std::filesystem::path user_home_dir();

}  // namespace docextract::app
