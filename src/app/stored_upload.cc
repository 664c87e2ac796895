#include "app/stored_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace docextract::app {
namespace {

std::runtime_error write_error(const std::filesystem::path& path, int error) {
  return std::runtime_error("Не удалось сохранить полученный файл «" + path.filename().string() +
                            "» в папку загрузок: " + std::strerror(error));
}

}  // namespace

StoredUpload::StoredUpload(std::filesystem::path path, std::string_view bytes)
    : path_(std::move(path)) {
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw write_error(path_, errno);
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path_.c_str());
    throw write_error(path_, error);
  }
}

StoredUpload::~StoredUpload() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace docextract::app
