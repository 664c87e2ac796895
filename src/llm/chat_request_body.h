// The body of a chat request with its picture encoded while it is sent: the JSON text up to
// the picture's marker, the picture's Base64, then the rest of the text. The bytes are those
// of the whole JSON text with the Base64 in place of the marker, yet the Base64 (4/3 of the
// picture) and that text never exist; at most one block of each is held.
//
//   DocumentBytes picture(image);
//   ChatRequestBody body(to_wire(json_with_marker), picture);
//   request.body_source = &body;
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "llm/document_bytes.h"
#include "llm/http_client.h"

namespace docextract::llm {

class ChatRequestBody final : public BodySource {
 public:
  // Bytes of the picture read and encoded at a time (a multiple of 3, so that the blocks'
  // encodings join up).
  static constexpr size_t kPictureBlockBytes = 3 * 21'845;

  // `wire` holds the picture's marker exactly once, or, without a picture, not at all.
  // `picture` must outlive the body.
  ChatRequestBody(std::string wire, const DocumentBytes& picture);

  uint64_t size() const override { return prefix_.size() + encoded_size_ + suffix_.size(); }
  size_t read(char* out, size_t max) override;
  void seek(uint64_t offset) override { position_ = offset; }

 private:
  // Makes block_ hold the encoded block that contains the encoded offset `at`.
  void load_block_at(uint64_t at);

  const DocumentBytes& picture_;
  std::string prefix_;
  std::string suffix_;
  uint64_t encoded_size_ = 0;
  uint64_t position_ = 0;
  std::string raw_;    // one block of the picture
  std::string block_;  // its encoding
  uint64_t block_start_ = 0;
  bool block_loaded_ = false;
};

}  // namespace docextract::llm
