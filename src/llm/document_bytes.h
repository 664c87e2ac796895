// The bytes of a picture or document on their way to a model, read from the stored file (or
// from memory) only while they are sent. A chat message never holds a picture's Base64 text:
// it carries the picture's short marker where the data URL's Base64 belongs, and the request
// body (ChatRequestBody) sends the encoded picture in its place. An uploaded document goes
// out as it is (DocumentBytesBody).
//
//   DocumentBytes picture(image);          // opens a stored picture; throws FileReadError
//   Json messages = user_message_list(prompt, picture, "image/jpeg");
//   ChatRequestBody body(to_wire(request_json), picture);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "llm/http_client.h"
#include "service/document_payload.h"
#include "sys/file_reader.h"

namespace docextract::llm {

class DocumentBytes {
 public:
  // No source, or one without bytes: nothing. A stored file is opened at once, so a file that
  // cannot be read fails here (FileReadError), before anything is sent.
  explicit DocumentBytes(const service::ImageSource* image);

  bool empty() const { return size_ == 0; }
  // The number of bytes (of the file when it was opened).
  uint64_t size() const { return size_; }
  // A text that occurs nowhere but in the place of these bytes' Base64 ("" when empty).
  const std::string& marker() const { return marker_; }

  // Copies `count` bytes from `offset` into `out`. Throws with a Russian message when the
  // stored file no longer has the size it had when it was opened.
  void read(uint64_t offset, char* out, size_t count) const;
  // The `count` bytes from `offset`: a view of the bytes in memory, or of `scratch` holding
  // them read from the file. Throws like read().
  std::string_view bytes_at(uint64_t offset, size_t count, std::string& scratch) const;
  // Throws likewise when the stored file has grown past its size since it was opened.
  void check_not_grown() const;

 private:
  [[noreturn]] void fail_changed() const;

  std::optional<sys::FileReader> file_;
  std::string_view bytes_;
  uint64_t size_ = 0;
  std::string marker_;
};

// The bytes unchanged, as a request body or form part. `bytes` must outlive it.
class DocumentBytesBody final : public BodySource {
 public:
  explicit DocumentBytesBody(const DocumentBytes& bytes) : bytes_(bytes) {}

  uint64_t size() const override { return bytes_.size(); }
  size_t read(char* out, size_t max) override;
  void seek(uint64_t offset) override { position_ = offset; }

 private:
  const DocumentBytes& bytes_;
  uint64_t position_ = 0;
};

}  // namespace docextract::llm
