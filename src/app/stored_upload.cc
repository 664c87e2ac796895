#include "app/stored_upload.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include "service/server_busy.h"
#include "sys/file_io.h"

namespace docextract::app {
namespace {

[[noreturn]] void fail(const std::string& name, int error) {
  if (error == EMFILE || error == ENFILE) {
    throw service::ServerBusy(
        "Сервер исчерпал открытые файлы (слишком много соединений): повторите запрос позже");
  }
  throw std::runtime_error("Не удалось сохранить полученный файл «" + name +
                           "» в папку загрузок: " + sys::error_text(error));
}

}  // namespace

StoredUpload::StoredUpload(const std::filesystem::path& path) : name_(path.filename().string()) {
  // Readable by the owner only: documents such as passport scans are personal data.
  if (const int error = file_.create(path, 0600)) fail(name_, error);
}

StoredUpload::StoredUpload(const std::filesystem::path& path, std::string_view bytes)
    : StoredUpload(path) {
  append(bytes);
}

void StoredUpload::append(std::string_view bytes) {
  if (const int error = file_.append(bytes)) fail(name_, error);
}

}  // namespace docextract::app
