#include "sys/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/fd.h"

namespace docextract::sys {

FileReadError::FileReadError(const std::string& path, int error)
    : std::runtime_error("Не удалось прочитать файл " + path + ": " + error_text(error)),
      error_(error) {}

std::string error_text(int error) { return std::strerror(error); }

std::string read_whole_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw FileReadError(path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw FileReadError(path, errno);
  if (S_ISDIR(info.st_mode)) throw FileReadError(path, EISDIR);

  // A file that grew meanwhile is read on in chunks.
  std::string bytes(info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0, '\0');
  size_t filled = 0;
  char extra[65536];
  for (;;) {
    const bool into_buffer = filled < bytes.size();
    char* target = into_buffer ? bytes.data() + filled : extra;
    const size_t room = into_buffer ? bytes.size() - filled : sizeof extra;
    const ssize_t got = ::read(fd.get(), target, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileReadError(path, errno);
    }
    if (got == 0) break;
    if (into_buffer) {
      filled += static_cast<size_t>(got);
    } else {
      bytes.append(extra, static_cast<size_t>(got));
      filled = bytes.size();
    }
  }
  bytes.resize(filled);
  return bytes;
}

size_t readable_file_size(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw FileReadError(path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw FileReadError(path, errno);
  if (S_ISDIR(info.st_mode)) throw FileReadError(path, EISDIR);
  return info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
}

std::string file_stamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "-";
  std::string stamp;
  for (const auto part :
       {static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino),
        static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
        static_cast<long long>(info.st_mtim.tv_nsec), static_cast<long long>(info.st_ctim.tv_sec),
        static_cast<long long>(info.st_ctim.tv_nsec)}) {
    stamp += std::to_string(part);
    stamp += ':';
  }
  return stamp;
}

int write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

}  // namespace docextract::sys
