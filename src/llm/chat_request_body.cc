#include "llm/chat_request_body.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "text/base64.h"

namespace docextract::llm {
namespace {

constexpr uint64_t kEncodedBlockChars =
    text::base64_encoded_size(ChatRequestBody::kPictureBlockBytes);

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
      const uint64_t at = position_ - prefix_.size();
      load_block_at(at);
      count = copy_part(block_, at - block_start_, out + written, max - written);
    } else {
      count = copy_part(suffix_, position_ - picture_end, out + written, max - written);
    }
    written += count;
    position_ += count;
  }
  return written;
}

void ChatRequestBody::load_block_at(uint64_t at) {
  if (block_loaded_ && at >= block_start_ && at < block_start_ + block_.size()) return;
  block_loaded_ = false;
  const uint64_t index = at / kEncodedBlockChars;
  const uint64_t offset = index * kPictureBlockBytes;
  const size_t count = std::min<uint64_t>(kPictureBlockBytes, picture_.size() - offset);
  raw_.resize(count);
  picture_.read(offset, raw_.data(), count);
  if (offset + count == picture_.size()) picture_.check_not_grown();
  block_.resize(text::base64_encoded_size(count));
  text::base64_encode_into(raw_, block_.data());
  block_start_ = index * kEncodedBlockChars;
  block_loaded_ = true;
}

}  // namespace docextract::llm
