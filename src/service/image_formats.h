// The picture formats the program accepts, and sets of them: which ones a model provider takes
// as they are. Intake sends such a picture unchanged and converts any other to PNG first.
//
//   ImageFormats sent_as_is{ImageFormat::kJpeg, ImageFormat::kPng};
//   sent_as_is.contains(ImageFormat::kTiff)  // false: a TIFF goes out as PNG
#pragma once

#include <initializer_list>

namespace docextract::service {

enum class ImageFormat : unsigned { kJpeg, kPng, kGif, kBmp, kWebp, kTiff };

class ImageFormats {
 public:
  constexpr ImageFormats(std::initializer_list<ImageFormat> formats) {
    for (ImageFormat format : formats) bits_ |= bit(format);
  }
  // Every format: nothing is converted.
  static constexpr ImageFormats all() {
    return {ImageFormat::kJpeg, ImageFormat::kPng,  ImageFormat::kGif,
            ImageFormat::kBmp,  ImageFormat::kWebp, ImageFormat::kTiff};
  }

  constexpr bool contains(ImageFormat format) const { return (bits_ & bit(format)) != 0; }
  constexpr bool operator==(const ImageFormats&) const = default;

 private:
  static constexpr unsigned bit(ImageFormat format) { return 1u << static_cast<unsigned>(format); }
  unsigned bits_ = 0;
};

}  // namespace docextract::service
