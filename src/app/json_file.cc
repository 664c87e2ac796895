#include "app/json_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "text/random_id.h"

namespace docextract::app {
namespace {

std::string describe_errno(int error) { return std::strerror(error); }

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::runtime_error(what + " «" + path.string() + "»: " + describe_errno(error));
}

// An open descriptor closed on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result (a delayed write error shows up here).
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

void write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("Не удалось записать файл", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// Makes the rename itself durable; a folder that refuses fsync is no error.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string to_written_form(const Json& value) {
  std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
#ifdef _WIN32
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  text = std::move(crlf);
#endif
  return text;
}

void write_json_file(const std::filesystem::path& path, const Json& value) {
  const std::string text = to_written_form(value);
  const std::filesystem::path folder = path.parent_path();
  const std::filesystem::path temp =
      folder / ("." + path.filename().string() + "." + text::uuid4_hex() + ".tmp");

  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) fail("Не удалось создать файл", temp, errno);
  try {
    write_all(fd.get(), text, temp);
    if (::fsync(fd.get()) != 0) fail("Не удалось записать файл", temp, errno);
    if (fd.close() != 0) fail("Не удалось записать файл", temp, errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) fail("Не удалось заменить файл", path, errno);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  sync_folder(folder);
}

}  // namespace docextract::app
