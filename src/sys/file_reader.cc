#include "sys/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/file_io.h"

namespace docextract::sys {

FileReader::FileReader(const std::string& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (!fd_) throw FileReadError(path, errno);
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) throw FileReadError(path, errno);
  if (S_ISDIR(info.st_mode)) throw FileReadError(path, EISDIR);
  size_ = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

size_t FileReader::read_at(uint64_t offset, char* out, size_t count) const {
  size_t filled = 0;
  while (filled < count) {
    const ssize_t got =
        ::pread(fd_.get(), out + filled, count - filled, static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileReadError(path_, errno);
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  return filled;
}

}  // namespace docextract::sys
