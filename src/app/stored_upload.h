// A received document's copy in UPLOAD_DIR that lives exactly as long as this object: the
// constructor writes it, the destructor deletes it on every path (a copy that is already gone
// is no error). Documents such as passport scans are personal data; no copy may outlive its
// request.
//
//   StoredUpload copy(paths.upload_dir / name, bytes);  // throws std::runtime_error (Russian)
//   run(copy.path());
#pragma once

#include <filesystem>
#include <string_view>

#include "sys/private_file.h"

namespace docextract::app {

class StoredUpload {
 public:
  // Creates `path` (it must not exist yet) holding `bytes`. On failure nothing is left behind.
  StoredUpload(std::filesystem::path path, std::string_view bytes);

  const std::filesystem::path& path() const { return file_.path(); }

 private:
  sys::RemovedOnExit file_;
};

}  // namespace docextract::app
