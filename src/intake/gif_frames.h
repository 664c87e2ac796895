// The frames of a GIF, found by walking the file's blocks (header, colour tables, extensions,
// image descriptors and their data sub-blocks) without decoding any pixels. An animated GIF is
// sent as its first frame: models read the first frame only, or refuse animated pictures.
//
//   GifFrames frames = gif_frames(reader);
//   if (frames.animated) { /* convert: only_first_frame(bytes) */ }
//
// Hand-written: the block structure is a few fixed-size fields and length-prefixed runs, and
// the decoders at hand either composite every frame (MuPDF) or decode them all to find the
// count; this walk reads each block's length bytes only, in time linear in the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sys/file_reader.h"

namespace docextract::intake {

struct GifFrames {
  // More than one image follows the first one.
  bool animated = false;
  // Where the first image's data ends (0 when the file is not a GIF that can be walked so far).
  uint64_t first_frame_end = 0;
};

// The frames of the GIF in `file`. A file that is not a GIF, or whose blocks cannot be walked,
// counts as a still picture (first_frame_end 0); the decoder judges it later. Throws
// sys::FileReadError when the file cannot be read.
GifFrames gif_frames(const sys::FileReader& file);
// The same for a GIF in memory.
GifFrames gif_frames(std::string_view bytes);

// The GIF in `bytes` cut after its first image and closed with the trailer: a still picture of
// the first frame. `bytes` unchanged when it is not an animated GIF.
std::string only_first_frame(std::string bytes);

}  // namespace docextract::intake
