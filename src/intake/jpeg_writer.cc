#include "intake/jpeg_writer.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace docextract::intake {
namespace {

// libjpeg reports a failure by calling error_exit, which must not return: it jumps back to
// the encoding function's setjmp, past only C frames.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, failure->message);
  std::longjmp(failure->jump, 1);
}

void on_message(j_common_ptr, int) {}  // warnings and traces are not printed

// One row of `pixels` as the encoder takes it: grey or RGB, anything transparent laid over
// white (alpha is straight, not premultiplied).
void flatten_row(const PixelRows& pixels, int y, std::vector<unsigned char>& out) {
  const unsigned char* in = pixels.samples + static_cast<size_t>(y) * pixels.stride;
  const bool alpha = pixels.components == 2 || pixels.components == 4;
  const int colours = alpha ? pixels.components - 1 : pixels.components;
  size_t o = 0;
  for (int x = 0; x < pixels.width; ++x, in += pixels.components) {
    const unsigned a = alpha ? in[colours] : 255;
    for (int c = 0; c < colours; ++c) {
      out[o++] = static_cast<unsigned char>((in[c] * a + 255u * (255u - a) + 127u) / 255u);
    }
  }
}

// Encodes into `*buffer` (malloc'ed by libjpeg); false after a failure, with its message in
// `failure`. Nothing here has a destructor: a failure jumps back to the setjmp below.
bool encode(const PixelRows& pixels, int quality, std::vector<unsigned char>& row,
            unsigned char** buffer, unsigned long* size, JpegFailure& failure) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = on_error;
  failure.manager.emit_message = on_message;
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, buffer, size);
  const bool grey = pixels.components <= 2;
  cinfo.image_width = static_cast<JDIMENSION>(pixels.width);
  cinfo.image_height = static_cast<JDIMENSION>(pixels.height);
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  for (int y = 0; y < pixels.height; ++y) {
    flatten_row(pixels, y, row);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::string encode_jpeg(const PixelRows& pixels, int quality) {
  std::vector<unsigned char> row(static_cast<size_t>(pixels.width) * 3);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  JpegFailure failure{};
  const bool done = encode(pixels, quality, row, &buffer, &size, failure);
  std::string jpeg;
  if (done && buffer != nullptr) jpeg.assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  if (!done) throw std::runtime_error(std::string("JPEG: ") + failure.message);
  return jpeg;
}

}  // namespace docextract::intake
