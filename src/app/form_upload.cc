#include "app/form_upload.h"

#include <exception>

#include "service/server_busy.h"

namespace docextract::app {

// A new part begins at offset 0. An empty piece at offset 0 may come before the first bytes
// of the same part: a piece at 0 right after one that ended at 0, under the same names,
// continues it.
bool FormUpload::starts_new_part(std::string_view key, std::string_view filename,
                                 std::uint64_t offset) const {
  if (offset != 0) return false;
  return last_end_ != 0 || key != last_key_ || filename != last_filename_;
}

void FormUpload::take(std::string_view key, std::string_view filename, std::uint64_t offset,
                      std::string_view data) {
  if (starts_new_part(key, filename, offset)) {
    in_chosen_part_ = !chosen_ && key == field_ && !filename.empty();
    if (in_chosen_part_) {
      chosen_ = true;
      client_name_ = filename;
      try {
        if (store_) upload_ = store_(filename);
      } catch (const service::ServerBusy& error) {
        error_ = error.what();
        busy_ = true;
      } catch (const std::exception& error) {
        error_ = error.what();
      }
    }
  }
  last_key_ = key;
  last_filename_ = filename;
  last_end_ = offset + data.size();
  if (!in_chosen_part_ || !upload_ || data.empty()) return;
  try {
    upload_->append(data);
  } catch (const std::exception& error) {
    error_ = error.what();
    upload_.reset();
  }
}

}  // namespace docextract::app
