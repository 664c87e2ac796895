#include "extraction/provider_image_formats.h"

#include "service/page_reading.h"

namespace docextract::extraction {
namespace {

using service::ImageFormat;
using service::ImageFormats;

constexpr ImageFormats kOpenAi{ImageFormat::kJpeg, ImageFormat::kPng, ImageFormat::kGif,
                               ImageFormat::kWebp};
constexpr ImageFormats kLmStudio{ImageFormat::kJpeg, ImageFormat::kPng, ImageFormat::kWebp};
// The server's decoder reads uncompressed BMPs only: every BMP goes as PNG rather than
// reading the header here to tell them apart.
constexpr ImageFormats kLlama{ImageFormat::kJpeg, ImageFormat::kPng, ImageFormat::kGif};
constexpr ImageFormats kGigaChat{ImageFormat::kJpeg, ImageFormat::kPng, ImageFormat::kTiff,
                                 ImageFormat::kBmp};

}  // namespace

// Provider names are compared as the model gateway compares them: exactly.
ImageFormats image_formats_taken_by(std::string_view provider) {
  if (provider == "gigachat") return kGigaChat;
  if (provider == "llama") return kLlama;
  if (provider == "lmstudio") return kLmStudio;
  return kOpenAi;
}

int pictures_taken_by(std::string_view provider) {
  return provider == "gigachat" ? kGigaChatMaxPictures : service::kMaxPages;
}

std::string_view provider_title(std::string_view provider) {
  if (provider == "gigachat") return "GigaChat";
  if (provider == "llama") return "llama-сервер";
  if (provider == "lmstudio") return "LM Studio";
  return "OpenAI";
}

}  // namespace docextract::extraction
