#include "app/result_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "intake/extension.h"
#include "sys/fd.h"
#include "sys/file_io.h"
#include "sys/user_dirs.h"
#include "text/random_id.h"

namespace docextract::app {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::runtime_error(what + " «" + path.string() + "»: " + sys::error_text(error));
}

bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}

bool has_ending(std::string_view name, std::string_view ending) {
  if (name.size() <= ending.size()) return false;
  const std::string_view tail = name.substr(name.size() - ending.size());
  for (size_t i = 0; i < ending.size(); ++i) {
    const char c = tail[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != ending[i]) return false;
  }
  return true;
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

// The program's own files, compared with links resolved: the executable, the settings file and
// the window's pages. A page must not be able to replace them with a result, also not through
// a link in the download folder or when results go into the base folder.
bool is_program_file(const BridgeContext& context, const std::filesystem::path& target) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
  if (error) return true;
  auto resolve = [](const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ignored);
    return ignored ? path.lexically_normal() : canonical;
  };
  if (resolved == resolve(context.paths.settings_path)) return true;
  if (is_within(resolved, resolve(context.paths.web_dir))) return true;
  std::filesystem::path executable;
  try {
    executable = sys::executable_path();
  } catch (const std::filesystem::filesystem_error&) {
    return true;
  }
  return resolved == executable;
}

// Gives the written file `from` the name `to` unless that name exists. False when it does.
bool rename_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) fail("Не удалось сохранить файл", to, errno);
  // A file system without RENAME_NOREPLACE: a hard link refuses an existing name as well.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    fail("Не удалось сохранить файл", to, errno);
  }
  ::unlink(from.c_str());
  return true;
}

// Makes the new name durable; a folder that refuses fsync is no error.
void sync_folder(const std::filesystem::path& folder) {
  sys::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace

std::filesystem::path result_folder(const BridgeContext& context) {
  if (!context.home_dir.empty()) {
    if (std::filesystem::path downloads = context.home_dir / "Downloads"; is_folder(downloads)) {
      return downloads;
    }
    if (std::filesystem::path xdg = sys::xdg_download_dir(context.home_dir); is_folder(xdg)) {
      return xdg;
    }
  }
  return context.paths.base_dir;
}

std::string numbered_name(const std::string& name, int number) {
  const size_t dot = name.rfind('.');
  const size_t split = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return name.substr(0, split) + " (" + std::to_string(number) + ")" + name.substr(split);
}

std::filesystem::path save_result_file(const BridgeContext& context, const std::string& filename,
                                       std::string_view ending, std::string_view bytes) {
  const std::string name = intake::final_component(filename);
  if (name.empty()) throw std::runtime_error("Не указано имя файла");
  if (name == "." || name == ".." || name.find('\0') != std::string::npos) {
    throw std::runtime_error("Недопустимое имя файла");
  }
  if (!has_ending(name, ending)) {
    throw std::runtime_error("Результат сохраняется только в файл с расширением " +
                             std::string(ending) + ": " + name);
  }
  const std::filesystem::path folder = result_folder(context);
  if (is_program_file(context, folder / name)) {
    throw std::runtime_error("Нельзя сохранить результат поверх файла программы: " + name +
                             "; выберите другое имя");
  }

  // Written in full under a hidden name first, so no reader meets a half-written result.
  std::string temp_name = ".";
  temp_name += text::uuid4_hex();
  temp_name += ".tmp";
  const std::filesystem::path temp = folder / temp_name;
  sys::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) fail("Не удалось создать файл", temp, errno);
  try {
    if (int error = sys::write_all(fd.get(), bytes)) fail("Не удалось записать файл", temp, error);
    if (::fsync(fd.get()) != 0) fail("Не удалось записать файл", temp, errno);
    if (fd.close() != 0) fail("Не удалось записать файл", temp, errno);
    for (int number = 1; number <= kMaxNumberedNames; ++number) {
      const std::filesystem::path target =
          folder / (number == 1 ? name : numbered_name(name, number));
      if (is_program_file(context, target)) continue;
      if (rename_unless_taken(temp, target)) {
        sync_folder(folder);
        return target;
      }
    }
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  ::unlink(temp.c_str());
  throw std::runtime_error("В папке «" + folder.string() + "» уже есть файлы " + name + " … (" +
                           std::to_string(kMaxNumberedNames) + "); удалите лишние");
}

}  // namespace docextract::app
