#include "intake/gif_frames.h"

#include <algorithm>
#include <array>
#include <functional>

namespace docextract::intake {
namespace {

constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kImage = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint64_t kHeaderBytes = 6;
constexpr uint64_t kScreenBytes = 7;
constexpr uint64_t kImageDescriptorBytes = 9;

// Reads `count` bytes at `offset` into `out`; false when fewer are there.
using ReadAt = std::function<bool(uint64_t offset, uint8_t* out, size_t count)>;

// Bytes of the colour table that a packed field announces (its flag in the high bit).
uint64_t colour_table_bytes(uint8_t packed) {
  return (packed & 0x80) != 0 ? 3u * (2u << (packed & 0x07)) : 0;
}

// Skips a run of data sub-blocks (each a length byte and that many bytes, ended by a length of
// 0) starting at `at`; false when the file ends first.
bool skip_sub_blocks(const ReadAt& read, uint64_t& at) {
  for (;;) {
    uint8_t length = 0;
    if (!read(at, &length, 1)) return false;
    at += 1 + length;
    if (length == 0) return true;
  }
}

// Walks the blocks from `at` to the end of the next image; false when none follows (the
// trailer, or a file that ends or breaks off).
bool skip_to_image_end(const ReadAt& read, uint64_t& at) {
  for (;;) {
    uint8_t introducer = 0;
    if (!read(at, &introducer, 1)) return false;
    if (introducer == kExtension) {
      at += 2;  // introducer and label
      if (!skip_sub_blocks(read, at)) return false;
    } else if (introducer == kImage) {
      std::array<uint8_t, kImageDescriptorBytes + 1> descriptor{};
      if (!read(at, descriptor.data(), descriptor.size())) return false;
      at += descriptor.size() + colour_table_bytes(descriptor[kImageDescriptorBytes]);
      at += 1;  // the LZW minimum code size
      return skip_sub_blocks(read, at);
    } else {
      return false;  // the trailer, or something that is not a block
    }
  }
}

GifFrames walk(const ReadAt& read) {
  std::array<uint8_t, kHeaderBytes + kScreenBytes> head{};
  if (!read(0, head.data(), head.size())) return {};
  const std::string_view signature(reinterpret_cast<const char*>(head.data()), 6);
  if (signature != "GIF87a" && signature != "GIF89a") return {};
  uint64_t at = head.size() + colour_table_bytes(head[kHeaderBytes + 4]);
  if (!skip_to_image_end(read, at)) return {};
  GifFrames frames;
  frames.first_frame_end = at;
  uint64_t rest = at;
  frames.animated = skip_to_image_end(read, rest);
  return frames;
}

}  // namespace

GifFrames gif_frames(const sys::FileReader& file) {
  // Reads are small (a length byte, a descriptor): a block of the file is kept at a time.
  constexpr size_t kBlockBytes = 64 * 1024;
  std::string block;
  uint64_t block_start = 0;
  return walk([&](uint64_t offset, uint8_t* out, size_t count) {
    if (offset >= file.size() || count > file.size() - offset) return false;
    if (offset < block_start || offset + count > block_start + block.size()) {
      block_start = offset;
      block.resize(std::max<size_t>(kBlockBytes, count));
      block.resize(file.read_at(offset, block.data(), block.size()));
      if (block.size() < count) return false;
    }
    std::copy_n(block.data() + (offset - block_start), count, out);
    return true;
  });
}

GifFrames gif_frames(std::string_view bytes) {
  return walk([&](uint64_t offset, uint8_t* out, size_t count) {
    if (offset >= bytes.size() || count > bytes.size() - offset) return false;
    std::copy_n(bytes.data() + offset, count, out);
    return true;
  });
}

std::string only_first_frame(std::string bytes) {
  const GifFrames frames = gif_frames(bytes);
  if (!frames.animated) return bytes;
  bytes.resize(frames.first_frame_end);
  bytes += static_cast<char>(kTrailer);
  return bytes;
}

}  // namespace docextract::intake
