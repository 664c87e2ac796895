#include "llm/chat_request_body.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "text/base64.h"

namespace docextract::llm {
namespace {

// Copies what of `part` lies at or after `offset` (counted within `part`) into `out`.
size_t copy_part(const std::string& part, uint64_t offset, char* out, size_t max) {
  const size_t count = std::min<uint64_t>(max, part.size() - offset);
  std::memcpy(out, part.data() + offset, count);
  return count;
}

}  // namespace

ChatRequestBody::ChatRequestBody(std::string wire, const DocumentBytes& picture)
    : picture_(picture) {
  if (picture.empty()) {
    prefix_ = std::move(wire);
    return;
  }
  const size_t at = wire.find(picture.marker());
  if (at == std::string::npos || wire.find(picture.marker(), at + 1) != std::string::npos) {
    throw std::logic_error("request body does not hold the picture's marker exactly once");
  }
  suffix_ = wire.substr(at + picture.marker().size());
  wire.resize(at);
  prefix_ = std::move(wire);
  encoded_size_ = text::base64_encoded_size(picture.size());
}

size_t ChatRequestBody::read(char* out, size_t max) {
  size_t written = 0;
  const uint64_t picture_end = prefix_.size() + encoded_size_;
  while (written < max && position_ < size()) {
    size_t count = 0;
    if (position_ < prefix_.size()) {
      count = copy_part(prefix_, position_, out + written, max - written);
    } else if (position_ < picture_end) {
      count = encode_picture_at(position_ - prefix_.size(), out + written, max - written);
    } else {
      count = copy_part(suffix_, position_ - picture_end, out + written, max - written);
    }
    written += count;
    position_ += count;
  }
  return written;
}

size_t ChatRequestBody::encode_picture_at(uint64_t at, char* out, size_t max) {
  const uint64_t first_byte = at / 4 * 3;
  const uint64_t left = picture_.size() - first_byte;
  if (at % 4 == 0 && max >= 4) {
    // Whole groups of four characters, encoded where libcurl wants them.
    const size_t count = std::min<uint64_t>({max / 4 * 3, kPictureBlockBytes, left});
    return text::base64_encode_into(picture_bytes(first_byte, count, raw_), out);
  }
  // A group cut by the end of `out` or by a rewind: encoded aside, the part wanted copied. The
  // end of `out` is met in every buffer, and the rest of the group is asked for next: it is
  // kept for that.
  if (group_start_ != first_byte) {
    text::base64_encode_into(picture_bytes(first_byte, std::min<uint64_t>(3, left), group_raw_),
                             group_);
    group_start_ = first_byte;
  }
  const size_t skip = at % 4;
  const size_t count = std::min(max, 4 - skip);
  std::memcpy(out, group_ + skip, count);
  return count;
}

std::string_view ChatRequestBody::picture_bytes(uint64_t offset, size_t count,
                                                std::string& scratch) {
  const std::string_view bytes = picture_.bytes_at(offset, count, scratch);
  if (offset + count == picture_.size()) picture_.check_not_grown();
  return bytes;
}

}  // namespace docextract::llm
