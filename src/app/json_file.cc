#include "app/json_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "sys/fd.h"
#include "sys/file_io.h"
#include "text/random_id.h"

namespace docextract::app {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::runtime_error(what + " «" + path.string() + "»: " + sys::error_text(error));
}

// Makes the rename itself durable; a folder that refuses fsync is no error.
void sync_folder(const std::filesystem::path& folder) {
  sys::Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace

std::string to_written_form(const Json& value) {
  std::string text = dump_lenient(value, 2);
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

  sys::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) fail("Не удалось создать файл", temp, errno);
  try {
    if (int error = sys::write_all(fd.get(), text)) fail("Не удалось записать файл", temp, error);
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
