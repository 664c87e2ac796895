// Reading a whole file into memory in one go.
#pragma once

#include <string>

namespace docextract {

// The file's bytes. Throws std::runtime_error with a Russian message naming the file and
// the system's reason when it cannot be opened or read.
std::string read_whole_file(const std::string& path);

}  // namespace docextract
