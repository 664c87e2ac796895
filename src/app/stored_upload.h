// A received document's copy in UPLOAD_DIR that lives exactly as long as this object: the
// constructor creates it, the destructor deletes it on every path (a copy that is already gone
// is no error). Documents such as passport scans are personal data; no copy may outlive its
// request. While it exists the copy holds an exclusive flock, so a clean-up at a later start
// on the same folder leaves it alone.
//
//   StoredUpload copy(paths.upload_dir / name, bytes);  // throws std::runtime_error (Russian)
//   run(copy.path());
//
// or, for a body that arrives in pieces:
//
//   StoredUpload copy(paths.upload_dir / name);
//   copy.append(piece);  // as each piece arrives
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "sys/private_file.h"

namespace docextract::app {

class StoredUpload {
 public:
  // Creates `path` (it must not exist yet), empty. On failure nothing is left behind.
  explicit StoredUpload(const std::filesystem::path& path);
  // Creates `path` (it must not exist yet) holding `bytes`. On failure nothing is left behind.
  StoredUpload(const std::filesystem::path& path, std::string_view bytes);

  // Adds `bytes` at the end. Throws std::runtime_error (Russian).
  void append(std::string_view bytes);
  // Deletes the copy now (its request has been given up).
  void remove() noexcept { file_.remove(); }
  // Deletes the copy's name now; its pages are freed when this object goes away.
  void remove_name() noexcept { file_.remove_name(); }

  const std::filesystem::path& path() const { return file_.path(); }

 private:
  sys::HeldFile file_;
  std::string name_;  // the stored name, for messages
};

}  // namespace docextract::app
