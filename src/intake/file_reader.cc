#include "intake/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace docextract {
namespace {

[[noreturn]] void fail(const std::string& path, int error) {
  throw std::runtime_error("Не удалось прочитать файл " + path + ": " + std::strerror(error));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string read_whole_file(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail(path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail(path, errno);
  if (S_ISDIR(info.st_mode)) fail(path, EISDIR);

  // Size the buffer once from the file's size, so the document is never copied; a file that
  // grew meanwhile is read on in chunks.
  std::string bytes(info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0, '\0');
  size_t filled = 0;
  char extra[65536];
  for (;;) {
    bool into_buffer = filled < bytes.size();
    char* target = into_buffer ? bytes.data() + filled : extra;
    size_t room = into_buffer ? bytes.size() - filled : sizeof extra;
    ssize_t got = ::read(fd.get(), target, room);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(path, errno);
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

}  // namespace docextract
