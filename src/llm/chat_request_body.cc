#include "llm/chat_request_body.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "text/base64.h"

namespace docextract::llm {
namespace {

struct Marked {
  size_t at;
  const DocumentBytes* picture;
};

}  // namespace

ChatRequestBody::ChatRequestBody(std::string wire, const DocumentBytes& picture)
    : ChatRequestBody(std::move(wire), std::span<const DocumentBytes* const>(
                                           std::vector<const DocumentBytes*>{&picture})) {}

ChatRequestBody::ChatRequestBody(std::string wire, std::span<const DocumentBytes* const> pictures) {
  std::vector<Marked> marked;
  for (const DocumentBytes* picture : pictures) {
    if (picture == nullptr || picture->empty()) continue;
    const size_t at = wire.find(picture->marker());
    if (at == std::string::npos || wire.find(picture->marker(), at + 1) != std::string::npos) {
      throw std::logic_error("request body does not hold the picture's marker exactly once");
    }
    marked.push_back({at, picture});
  }
  std::sort(marked.begin(), marked.end(),
            [](const Marked& a, const Marked& b) { return a.at < b.at; });
  size_t from = 0;
  const auto add_text = [&](size_t end) {
    Piece text{.start = size_, .size = end - from, .text = wire.substr(from, end - from)};
    size_ += text.size;
    pieces_.push_back(std::move(text));
  };
  for (const Marked& picture : marked) {
    add_text(picture.at);
    const uint64_t encoded = text::base64_encoded_size(picture.picture->size());
    pieces_.push_back({.start = size_, .size = encoded, .picture = picture.picture});
    size_ += encoded;
    from = picture.at + picture.picture->marker().size();
  }
  add_text(wire.size());
}

const ChatRequestBody::Piece& ChatRequestBody::piece_at(uint64_t offset) const {
  // The last piece that starts at or before `offset`; empty pieces are passed over.
  auto after = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                [](uint64_t at, const Piece& piece) { return at < piece.start; });
  return *std::prev(after);
}

size_t ChatRequestBody::read(char* out, size_t max) {
  size_t written = 0;
  while (written < max && position_ < size_) {
    const Piece& piece = piece_at(position_);
    const uint64_t within = position_ - piece.start;
    size_t count = 0;
    if (piece.picture == nullptr) {
      count = std::min<uint64_t>(max - written, piece.size - within);
      std::memcpy(out + written, piece.text.data() + within, count);
    } else {
      count = encode_picture_at(*piece.picture, within, out + written,
                                std::min<uint64_t>(max - written, piece.size - within));
    }
    written += count;
    position_ += count;
  }
  return written;
}

size_t ChatRequestBody::encode_picture_at(const DocumentBytes& picture, uint64_t at, char* out,
                                          size_t max) {
  const uint64_t first_byte = at / 4 * 3;
  const uint64_t left = picture.size() - first_byte;
  if (at % 4 == 0 && max >= 4) {
    // Whole groups of four characters, encoded where libcurl wants them.
    const size_t count = std::min<uint64_t>({max / 4 * 3, kPictureBlockBytes, left});
    return text::base64_encode_into(picture_bytes(picture, first_byte, count, raw_), out);
  }
  // A group cut by the end of `out` or by a rewind: encoded aside, the part wanted copied. The
  // end of `out` is met in every buffer, and the rest of the group is asked for next: it is
  // kept for that.
  if (group_picture_ != &picture || group_start_ != first_byte) {
    text::base64_encode_into(
        picture_bytes(picture, first_byte, std::min<uint64_t>(3, left), group_raw_), group_);
    group_picture_ = &picture;
    group_start_ = first_byte;
  }
  const size_t skip = at % 4;
  const size_t count = std::min(max, 4 - skip);
  std::memcpy(out, group_ + skip, count);
  return count;
}

std::string_view ChatRequestBody::picture_bytes(const DocumentBytes& picture, uint64_t offset,
                                                size_t count, std::string& scratch) {
  const std::string_view bytes = picture.bytes_at(offset, count, scratch);
  if (offset + count == picture.size()) picture.check_not_grown();
  return bytes;
}

}  // namespace docextract::llm
