// Running the external DOC-to-text converter as a child process with a time limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace docextract::intake {

struct DocConverter {
  // A program name looked up in `search_path`, or a path containing "/".
  std::string program = "antiword";
  // Directories separated by ":", as in PATH.
  std::string search_path;
  std::chrono::milliseconds time_limit{std::chrono::seconds(30)};
};

// antiword from this process's PATH with the 30-second limit.
DocConverter default_doc_converter();

// Starts the program directly (no shell) with `file_path` as its only argument, in its own
// process group, with a UTF-8 locale and HOME in its environment, its error output
// discarded. Returns its standard output (bytes that are not UTF-8 dropped, line endings
// turned into "\n") when it exits with status 0 within the time limit; nothing when the
// program is not found, fails or is too slow, in which case it and its children are
// killed and reaped before returning.
std::optional<std::string> run_doc_converter(const std::string& file_path,
                                             const DocConverter& converter);

}  // namespace docextract::intake
