// Reading and writing whole files through plain descriptors.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace docextract::sys {

// A file that could not be read: what() is a Russian message naming the file and the
// system's reason; error() is the errno value, for callers that word it their own way.
class FileReadError : public std::runtime_error {
 public:
  FileReadError(const std::string& path, int error);
  int error() const noexcept { return error_; }

 private:
  int error_;
};

// The file's bytes in one buffer sized once from the file's size, so a document is never
// copied on the way in. Throws FileReadError when the file cannot be opened or read (a folder
// counts as EISDIR).
std::string read_whole_file(const std::string& path);

// The file's bytes, read as read_whole_file does, when it holds at most `max_bytes`; nothing
// when it holds more (then at most max_bytes + 1 of them have been read). Throws likewise.
std::optional<std::string> read_file_within(const std::string& path, size_t max_bytes);

// What read_small_regular_file found at a path.
enum class SmallFileStatus {
  kRead,        // `bytes` holds the whole file
  kMissing,     // no file there
  kNotRegular,  // a folder, a pipe, a device or a socket: never read
  kTooLarge,    // more than the limit
  kUnreadable,  // it could not be opened or read: `error` says why
};
struct SmallFile {
  SmallFileStatus status = SmallFileStatus::kMissing;
  std::string bytes;
  int error = 0;  // errno of kUnreadable
};

// The bytes of the regular file at `path` (links followed) when it holds at most `max_bytes`.
// Never waits on the file: it is opened without blocking and read only when it is a regular
// file, so that a pipe or a device in its place cannot hold the caller or feed it without end.
SmallFile read_small_regular_file(const std::string& path, size_t max_bytes) noexcept;

// The size of a file that can be opened for reading, without reading it. Throws FileReadError
// as read_whole_file does.
size_t readable_file_size(const std::string& path);

// A text that changes whenever the file at `path` is replaced, written or has its status
// changed (device, inode, size, modification and change times); "-" when there is no file.
std::string file_stamp(const std::string& path);

// Writes all of `bytes` to `fd`, going on after interruptions. 0, or the errno value of the
// write that failed.
int write_all(int fd, std::string_view bytes) noexcept;

// The system's text for an errno value.
std::string error_text(int error);

}  // namespace docextract::sys
