#include "sys/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "sys/fd.h"

namespace docextract::sys {

FileReadError::FileReadError(const std::string& path, int error)
    : std::runtime_error("Не удалось прочитать файл " + path + ": " + error_text(error)),
      error_(error) {}

std::string error_text(int error) { return std::strerror(error); }

namespace {

Fd open_for_reading(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw FileReadError(path, errno);
  return fd;
}

// The size of the open file `fd` (named `path` in messages); a folder counts as EISDIR.
size_t open_file_size(const Fd& fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw FileReadError(path, errno);
  if (S_ISDIR(info.st_mode)) throw FileReadError(path, EISDIR);
  return info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
}

// The bytes of the open file `fd` (named `path` in messages) in one buffer sized once from the
// file's size; nothing when there are more than `max_bytes`. A file that grew meanwhile is read
// on in chunks, up to one byte past the limit.
std::optional<std::string> read_open_file(const Fd& fd, const std::string& path, size_t max_bytes) {
  const size_t size = open_file_size(fd, path);
  if (size > max_bytes) return std::nullopt;

  std::string bytes(size, '\0');
  size_t filled = 0;
  char extra[65536];
  for (;;) {
    const bool into_buffer = filled < bytes.size();
    char* target = into_buffer ? bytes.data() + filled : extra;
    size_t room = into_buffer ? bytes.size() - filled : sizeof extra;
    if (!into_buffer) room = std::min(room, max_bytes - filled + 1);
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
      if (filled > max_bytes) return std::nullopt;
    }
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::string read_whole_file(const std::string& path) {
  return *read_open_file(open_for_reading(path), path, std::numeric_limits<size_t>::max() - 1);
}

std::optional<std::string> read_file_within(const std::string& path, size_t max_bytes) {
  return read_open_file(open_for_reading(path), path, max_bytes);
}

SmallFile read_small_regular_file(const std::string& path, size_t max_bytes) noexcept {
  SmallFile file;
  const auto failed = [&file](int error) {
    file.status = error == ENOENT || error == ENOTDIR ? SmallFileStatus::kMissing
                                                      : SmallFileStatus::kUnreadable;
    file.error = error;
    return std::move(file);
  };
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return failed(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failed(errno);
  if (!S_ISREG(info.st_mode)) {
    file.status = SmallFileStatus::kNotRegular;
    return file;
  }
  try {
    std::optional<std::string> bytes = read_open_file(fd, path, max_bytes);
    if (!bytes) {
      file.status = SmallFileStatus::kTooLarge;
      return file;
    }
    file.status = SmallFileStatus::kRead;
    file.bytes = std::move(*bytes);
  } catch (const FileReadError& error) {
    return failed(error.error());
  } catch (const std::bad_alloc&) {
    return failed(ENOMEM);
  }
  return file;
}

size_t readable_file_size(const std::string& path) {
  return open_file_size(open_for_reading(path), path);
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
