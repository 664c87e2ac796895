#include "llm/document_bytes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "text/random_id.h"

namespace docextract::llm {

DocumentBytes::DocumentBytes(const service::ImageSource* image) {
  if (image == nullptr) return;
  if (!image->path.empty()) {
    file_.emplace(image->path);
    size_ = file_->size();
  } else {
    bytes_ = image->bytes;
    size_ = bytes_.size();
  }
  // Letters and digits only, so that the JSON text holds it unescaped.
  if (size_ > 0) marker_ = "picture" + text::uuid4_hex();
}

void DocumentBytes::read(uint64_t offset, char* out, size_t count) const {
  if (offset > size_ || count > size_ - offset) fail_changed();
  if (!file_) {
    std::memcpy(out, bytes_.data() + offset, count);
    return;
  }
  if (file_->read_at(offset, out, count) != count) fail_changed();
}

std::string_view DocumentBytes::bytes_at(uint64_t offset, size_t count,
                                         std::string& scratch) const {
  if (!file_) {
    if (offset > size_ || count > size_ - offset) fail_changed();
    return bytes_.substr(offset, count);
  }
  scratch.resize(count);
  read(offset, scratch.data(), count);
  return scratch;
}

void DocumentBytes::check_not_grown() const {
  char probe = 0;
  if (file_ && file_->read_at(size_, &probe, 1) != 0) fail_changed();
}

void DocumentBytes::fail_changed() const {
  throw std::runtime_error("Файл «" + (file_ ? file_->path() : std::string()) +
                           "» изменился во время отправки модели (его размер был " +
                           std::to_string(size_) +
                           " байт). Повторите запрос, когда файл перестанет изменяться.");
}

size_t DocumentBytesBody::read(char* out, size_t max) {
  const size_t count = std::min<uint64_t>(max, bytes_.size() - std::min(position_, bytes_.size()));
  if (count == 0) return 0;
  bytes_.read(position_, out, count);
  position_ += count;
  if (position_ == bytes_.size()) bytes_.check_not_grown();
  return count;
}

}  // namespace docextract::llm
