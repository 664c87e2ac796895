#include "app/stored_upload.h"

#include <stdexcept>
#include <string>

#include "sys/file_io.h"

namespace docextract::app {

StoredUpload::StoredUpload(std::filesystem::path path, std::string_view bytes) {
  // Readable by the owner only: documents such as passport scans are personal data.
  if (const int error = sys::create_file_with(path, bytes, 0600, file_)) {
    throw std::runtime_error("Не удалось сохранить полученный файл «" + path.filename().string() +
                             "» в папку загрузок: " + sys::error_text(error));
  }
}

}  // namespace docextract::app
