// Where the program and its user live.
#pragma once

#include <filesystem>

namespace docextract::sys {

// HOME when it is set and not empty, otherwise the home folder of the password database entry
// of the current user. Empty when neither is known.
std::filesystem::path user_home_dir();

// The running program's file, links resolved.
std::filesystem::path executable_path();

// The folder that holds the running program, links resolved.
std::filesystem::path executable_dir();

}  // namespace docextract::sys
