// Where the program and its user live.
#pragma once

#include <filesystem>

namespace docextract::sys {

// HOME when it is set and not empty, otherwise the home folder of the password database entry
// of the current user. Empty when neither is known.
std::filesystem::path user_home_dir();

// The desktop's download folder as the user's `home` / ".config/user-dirs.dirs" names it
// (XDG_DOWNLOAD_DIR="$HOME/Загрузки" or an absolute path). Empty when the file, the entry or
// a usable value is missing; the home folder itself does not count. Whether the folder exists
// is the caller's question.
std::filesystem::path xdg_download_dir(const std::filesystem::path& home);

// The running program's file, links resolved.
std::filesystem::path executable_path();

// The folder that holds the running program, links resolved.
std::filesystem::path executable_dir();

}  // namespace docextract::sys
