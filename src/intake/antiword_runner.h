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

// What the converter may print: far more than any Word document's text.
inline constexpr size_t kMaxConverterOutput = size_t{256} * 1024 * 1024;

enum class DocOutcome {
  kConverted,      // exit status 0 within the time limit: `text` holds the output
  kUnavailable,    // not found, or could not be started (exit status 126 or 127 of a wrapper)
  kRefused,        // ended with another status or by a signal: not a document it can read
  kTimedOut,       // still running at the time limit
  kTooMuchOutput,  // printed more than kMaxConverterOutput
};

struct DocConversion {
  DocOutcome outcome = DocOutcome::kUnavailable;
  std::string text;
};

// Starts the program directly (no shell) with `file_path` as its only argument, in its own
// process group, with a UTF-8 locale and HOME in its environment, its error output
// discarded. On success the text is its standard output (bytes that are not UTF-8 dropped,
// line endings turned into "\n"). Whatever the outcome, the program and its children are
// killed and reaped before returning.
DocConversion run_doc_converter(const std::string& file_path, const DocConverter& converter);

}  // namespace docextract::intake
