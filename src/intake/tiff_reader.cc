#include "intake/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "intake/converted_picture.h"
#include "intake/image_limits.h"

namespace docextract::intake {
namespace {

// The picture's bytes as libtiff reads them: a read-only file in memory.
struct MemoryFile {
  const std::string& bytes;
  uint64_t position = 0;
};

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size <= 0 || file->position >= file->bytes.size()) return 0;
  const uint64_t count =
      std::min<uint64_t>(static_cast<uint64_t>(size), file->bytes.size() - file->position);
  std::memcpy(out, file->bytes.data() + file->position, count);
  file->position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = file->bytes.size();
  // Past the end is allowed (reads there give nothing); wrapping around is not.
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  file->position = base + offset;
  return file->position;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// libtiff's first error message, kept instead of printed.
struct Messages {
  std::string first_error;
};

int on_error(TIFF*, void* user_data, const char*, const char* format, va_list arguments) {
  auto* messages = static_cast<Messages*>(user_data);
  if (messages->first_error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    messages->first_error = text;
  }
  return 1;  // handled: nothing reaches the error output
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffClose {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

[[noreturn]] void fail_decoding(const Messages& messages) {
  throw std::runtime_error(messages.first_error.empty()
                               ? "файл не является изображением TIFF или повреждён"
                               : "файл TIFF повреждён или не поддерживается (" +
                                     messages.first_error + ")");
}

// Colour is premultiplied by alpha in libtiff's RGBA pixels; PNG stores it straight.
void unpremultiply(uint8_t* rgba, size_t size) {
  for (size_t i = 0; i + 3 < size; i += 4) {
    const unsigned alpha = rgba[i + 3];
    if (alpha == 0 || alpha == 255) continue;
    for (size_t c = 0; c < 3; ++c) {
      const unsigned straight = (rgba[i + c] * 255u + alpha / 2) / alpha;
      rgba[i + c] = static_cast<uint8_t>(std::min(straight, 255u));
    }
  }
}

// Drops the alpha of RGBA pixels in place (packing them as RGB) when every pixel is opaque;
// returns the components per pixel left (3 or 4).
int drop_opaque_alpha(uint8_t* rgba, size_t size) {
  for (size_t i = 3; i < size; i += 4) {
    if (rgba[i] != 255) return 4;
  }
  size_t out = 0;
  for (size_t i = 0; i < size; i += 4) {
    rgba[out++] = rgba[i];
    rgba[out++] = rgba[i + 1];
    rgba[out++] = rgba[i + 2];
  }
  return 3;
}

// A TIFF opened for reading from memory, its messages kept beside it.
class OpenTiff {
 public:
  explicit OpenTiff(const std::string& bytes) : file_{bytes} {
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kPictureMemoryBudget));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &messages_);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, nullptr);
    // "m": never map the file; the bytes are already in memory.
    tiff_.reset(TIFFClientOpenExt("picture.tiff", "rm", &file_, read_proc, write_proc, seek_proc,
                                  close_proc, size_proc, map_proc, unmap_proc, options.get()));
    if (!tiff_) fail_decoding(messages_);
  }
  OpenTiff(const OpenTiff&) = delete;
  OpenTiff& operator=(const OpenTiff&) = delete;

  TIFF* get() const { return tiff_.get(); }
  const Messages& messages() const { return messages_; }

 private:
  MemoryFile file_;
  Messages messages_;
  std::unique_ptr<TIFF, TiffClose> tiff_;
};

}  // namespace

int tiff_page_count(const std::string& bytes, int most) {
  const OpenTiff tiff(bytes);
  int count = 1;
  while (count < most && TIFFReadDirectory(tiff.get()) == 1) ++count;
  return count;
}

EncodedPicture convert_tiff_picture(const std::string& bytes, int page) {
  const OpenTiff opened(bytes);
  TIFF* const tiff = opened.get();
  const Messages& messages = opened.messages();
  if (page > 0 && TIFFSetDirectory(tiff, static_cast<tdir_t>(page)) != 1) {
    throw std::runtime_error("в файле TIFF нет страницы " + std::to_string(page + 1));
  }

  uint32_t width = 0;
  uint32_t height = 0;
  if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0) {
    throw std::runtime_error("в файле TIFF не указан размер изображения");
  }
  const std::int64_t pixels = std::int64_t{width} * height;
  if (pixels > kMaxImagePixels) {
    throw std::runtime_error("изображение слишком большое (" + std::to_string(width) + "×" +
                             std::to_string(height) + " пикселей, допускается не более " +
                             std::to_string(kMaxImagePixels / 1'000'000) + " млн)");
  }
  if (static_cast<uint64_t>(pixels) * 4 > kPictureMemoryBudget) {
    throw std::runtime_error("изображение требует слишком много памяти (больше " +
                             std::to_string(kPictureMemoryBudget / (1024 * 1024)) + " МБ)");
  }
  char refusal[1024] = {};
  if (TIFFRGBAImageOK(tiff, refusal) != 1) {
    throw std::runtime_error(std::string("такой вид TIFF не поддерживается (") + refusal + ")");
  }

  // One packed ABGR word per pixel (R in the lowest byte): on this little-endian machine, the
  // bytes R, G, B, A in that order, which are then worked on in place.
  static_assert(std::endian::native == std::endian::little);
  std::vector<uint32_t> raster(static_cast<size_t>(pixels));
  if (TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 1) != 1) {
    fail_decoding(messages);
  }
  auto* rgba = reinterpret_cast<uint8_t*>(raster.data());
  const size_t size = raster.size() * 4;
  unpremultiply(rgba, size);
  const int components = drop_opaque_alpha(rgba, size);
  return encode_converted_picture({rgba, static_cast<int>(width), static_cast<int>(height),
                                   static_cast<size_t>(width) * static_cast<size_t>(components),
                                   components});
}

}  // namespace docextract::intake
