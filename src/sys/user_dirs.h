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

// The user's folders for settings and for disposable files: XDG_CONFIG_HOME and
// XDG_CACHE_HOME when they hold an absolute path, otherwise `home` / ".config" and `home` /
// ".cache". Empty when `home` is empty and the variable does not help.
std::filesystem::path xdg_config_home(const std::filesystem::path& home);
std::filesystem::path xdg_cache_home(const std::filesystem::path& home);

// XDG_RUNTIME_DIR: the user's private folder that lives as long as their login (on tmpfs where
// the system has one). Empty unless the variable holds an absolute path to an existing folder
// of this user that nobody else may enter.
std::filesystem::path xdg_runtime_dir();

// Whether this process may create files in `folder` (its effective user and groups count).
bool folder_writable(const std::filesystem::path& folder);

// The running program's file, links resolved.
std::filesystem::path executable_path();

// The folder that holds the running program, links resolved.
std::filesystem::path executable_dir();

// The folder that holds the program's pages (web/) and certificates (certs/) for a program in
// `program_dir`: that folder itself when it holds web/ (a build folder, an unpacked copy),
// otherwise `program_dir`/../share/docextract when that holds web/ (an installed program in
// /usr/bin with its files in /usr/share/docextract). `program_dir` when neither does, so that
// a message about missing pages names the program's own folder.
std::filesystem::path program_data_dir(const std::filesystem::path& program_dir);

// program_data_dir of the running program.
std::filesystem::path program_data_dir();

}  // namespace docextract::sys
