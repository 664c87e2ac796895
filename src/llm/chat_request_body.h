// The body of a chat request with its pictures encoded while it is sent: the JSON text up to
// the first picture's marker, that picture's Base64, the text up to the next marker, and so on
// to the rest of the text. The bytes are those of the whole JSON text with each picture's
// Base64 in place of its marker, yet the Base64 (4/3 of the pictures) and that text never
// exist: the Base64 is written straight into the sender's buffer, from at most one block of
// one picture at a time.
//
//   DocumentBytes picture(image);
//   ChatRequestBody body(to_wire(json_with_marker), picture);
//   request.body_source = &body;
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "llm/document_bytes.h"
#include "llm/http_client.h"

namespace docextract::llm {

class ChatRequestBody final : public BodySource {
 public:
  // The most bytes of a picture read and encoded at a time (a multiple of 3, so that the
  // blocks' encodings join up): what fills the sender's largest buffer, 512 KB of Base64.
  static constexpr size_t kPictureBlockBytes = 3 * 131'072;

  // `wire` holds the picture's marker exactly once, or, without a picture, not at all.
  // `picture` must outlive the body.
  ChatRequestBody(std::string wire, const DocumentBytes& picture);
  // The same for several pictures, each of whose markers `wire` holds exactly once; pictures
  // without bytes are left out. They must outlive the body.
  ChatRequestBody(std::string wire, std::span<const DocumentBytes* const> pictures);

  uint64_t size() const override { return size_; }
  size_t read(char* out, size_t max) override;
  void seek(uint64_t offset) override {
    position_ = offset;
    group_start_ = kNoGroup;  // a rewind reads the picture afresh
  }

 private:
  // A run of the body: text as it stands, or a picture sent as its Base64.
  struct Piece {
    uint64_t start = 0;  // offset in the body
    uint64_t size = 0;   // bytes in the body
    std::string text = {};
    const DocumentBytes* picture = nullptr;
  };

  // The piece that holds the body's byte `offset` (below size()).
  const Piece& piece_at(uint64_t offset) const;
  // Writes `picture`'s encoding from its encoded offset `at` into `out`, at most `max`
  // characters; returns how many.
  size_t encode_picture_at(const DocumentBytes& picture, uint64_t at, char* out, size_t max);
  // `count` bytes of `picture` from `offset`, read into `scratch` from a stored file; the last
  // ones also check that a stored file has not grown.
  static std::string_view picture_bytes(const DocumentBytes& picture, uint64_t offset, size_t count,
                                        std::string& scratch);

  std::vector<Piece> pieces_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  std::string raw_;  // one block of a stored picture, read for encoding
  static constexpr uint64_t kNoGroup = UINT64_MAX;
  const DocumentBytes* group_picture_ = nullptr;  // the picture of the group in group_
  uint64_t group_start_ = kNoGroup;  // the picture offset of the group encoded in group_
  std::string group_raw_;            // its bytes, read from a stored picture
  char group_[4] = {};
};

}  // namespace docextract::llm
