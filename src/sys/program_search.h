// Finding a program in a PATH-like list of folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace docextract::sys {

// What an empty entry of the list ("a::b", a leading or trailing ":") stands for. The shell's
// rule makes it the current folder; a program that starts something on the user's desktop
// (a browser) should not pick up whatever lies in the folder it happens to run in.
enum class EmptyPathEntry { current_folder, skipped };

// `program` itself when it holds a "/" (and is an executable file); otherwise the first
// folder of `search_path` (":"-separated) holding an executable regular file of that name.
std::optional<std::filesystem::path> find_program(std::string_view program,
                                                  std::string_view search_path,
                                                  EmptyPathEntry empty_entry);

// PATH of this process, or the usual system folders when it is unset.
std::string_view process_search_path();

}  // namespace docextract::sys
