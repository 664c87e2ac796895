// The picture formats each model provider takes as they are; the pipeline has intake convert
// every other picture to PNG before it is sent.
//
//   openai (and any unlisted provider)  JPEG, PNG, GIF, WebP  (the Chat Completions API)
//   lmstudio                            JPEG, PNG, WebP       (its server's documented formats)
//   llama                               JPEG, PNG, GIF        (what the server's decoder reads;
//                                                          it refuses compressed BMPs)
//   gigachat                            JPEG, PNG, TIFF, BMP  (its file store's documented formats)
#pragma once

#include <string_view>

#include "service/image_formats.h"

namespace docextract::extraction {

// The formats the provider named `provider` (AIService::provider) takes as they are.
service::ImageFormats image_formats_taken_by(std::string_view provider);

// The pictures the provider takes in one request: GigaChat's documented 10 (one per message, up
// to 10 in a request); the others, every page that may be read.
inline constexpr int kGigaChatMaxPictures = 10;
int pictures_taken_by(std::string_view provider);
// The provider's name as the user reads it ("GigaChat", "OpenAI", …).
std::string_view provider_title(std::string_view provider);

}  // namespace docextract::extraction
