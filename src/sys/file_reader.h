// A file opened for reading at any offset, for callers that send it in pieces and may have to
// start again from the beginning.
//
//   sys::FileReader file(path);                       // throws FileReadError
//   size_t got = file.read_at(offset, buffer, size);  // fewer bytes only at the end
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sys/fd.h"

namespace docextract::sys {

class FileReader {
 public:
  // Opens `path` and notes its size. Throws FileReadError (a folder counts as EISDIR).
  explicit FileReader(const std::string& path);

  const std::string& path() const { return path_; }
  // The size when the file was opened.
  uint64_t size() const { return size_; }

  // Reads up to `count` bytes at `offset` into `out`, fewer only where the file ends; goes on
  // after interruptions. Throws FileReadError.
  size_t read_at(uint64_t offset, char* out, size_t count) const;

 private:
  std::string path_;
  Fd fd_;
  uint64_t size_ = 0;
};

}  // namespace docextract::sys
