// Picks the document out of a multipart/form-data body while the body arrives: the first part
// called `field` that carries a file name goes into a stored copy piece by piece; every other
// part (also one of that name without a file name) is dropped. Nothing is held in memory.
//
//   FormUpload form("file", store);
//   form.take(key, filename, offset, piece);  // for every piece the form parser hands over
//   if (form.upload()) run(form.upload()->path());
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/stored_upload.h"

namespace docextract::app {

// Makes the stored copy for a file part of the client's name `client_name`; throws
// std::runtime_error (Russian) when it cannot.
using UploadStore = std::function<std::unique_ptr<StoredUpload>(std::string_view client_name)>;

class FormUpload {
 public:
  FormUpload(std::string field, UploadStore store)
      : field_(std::move(field)), store_(std::move(store)) {}

  // A piece of part `key` with file name `filename` ("" for none), `offset` bytes into the
  // part. A failure to store is kept as error(), and the rest of the part is dropped.
  void take(std::string_view key, std::string_view filename, std::uint64_t offset,
            std::string_view data);

  // The stored copy; null when none was sent, it could not be stored or it was dropped.
  StoredUpload* upload() const { return upload_.get(); }
  // Deletes the stored copy now.
  void drop() { upload_.reset(); }
  // Deletes the stored copy's name now and hands over the rest of it (see
  // StoredUpload::remove_name); null when there is none.
  std::unique_ptr<StoredUpload> drop_name() {
    if (upload_) upload_->remove_name();
    return std::move(upload_);
  }
  const std::string& client_name() const { return client_name_; }
  const std::string& error() const { return error_; }
  // True when error() came from a lack of resources (service::ServerBusy), not from the part.
  bool busy() const { return busy_; }

 private:
  bool starts_new_part(std::string_view key, std::string_view filename, std::uint64_t offset) const;

  const std::string field_;
  const UploadStore store_;
  std::unique_ptr<StoredUpload> upload_;
  std::string client_name_;
  std::string error_;
  bool busy_ = false;
  bool in_chosen_part_ = false;
  bool chosen_ = false;
  std::string last_key_;  // of the previous piece, to tell parts apart
  std::string last_filename_;
  std::uint64_t last_end_ = 0;
};

}  // namespace docextract::app
