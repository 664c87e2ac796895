// Documents of many pages: how many pages of a PDF or a TIFF are read, and what the reading
// says about the pages that reached the model. Without a number of pages a PDF gives the text of
// its first three pages or a picture of its first page, and a TIFF its first page; with one
// (1 to kMaxPages, the setting "max_pages" or a request's own), every page up to it is read:
// a page with text as its text under a line «--- Страница K ---», a page without as a picture.
//
//   int pages = max_pages_setting(settings);      // 0: the first pages, as always
//   std::optional<int> asked = parse_page_count("7");  // 7; "0", "21", "x": nothing
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/json.h"

namespace docextract::service {

// The most pages one document may have read.
inline constexpr int kMaxPages = 20;
// The most bytes of pictures (before Base64) that one model request carries when a document is
// read page by page: a third below the smallest documented request limit of the providers
// (OpenAI's 50 MB per request, of which the pictures' Base64 takes 4/3 of these bytes; GigaChat
// takes 80 MB). Pages past it are left out, and the result says so.
inline constexpr uint64_t kMaxPagePictureBytes = uint64_t{32} * 1024 * 1024;
// The line that starts the text of page `number` (counted from 1).
inline std::string page_heading(int number) {
  return "--- Страница " + std::to_string(number) + " ---";
}

// The number of pages a text asks for: "1" to "20" in plain digits without a leading zero;
// anything else is nothing.
inline std::optional<int> parse_page_count(std::string_view text) {
  if (text.empty() || text.size() > 2 || text.front() == '0') return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMaxPages) return std::nullopt;
  return value;
}

// The settings member "max_pages": a whole number from 1 to kMaxPages, or 0 (the first pages,
// as always) for anything else, a missing member included.
inline int max_pages_setting(const Json& settings) {
  if (!settings.is_object()) return 0;
  const auto found = settings.find("max_pages");
  if (found == settings.end() || !found->is_number_integer()) return 0;
  const auto value = found->get<std::int64_t>();
  return value >= 1 && value <= kMaxPages ? static_cast<int>(value) : 0;
}

// Why fewer pages reached the model than were to be read.
enum class PageStop {
  kNone,
  kText,          // the text reached kMaxDocumentChars in page `read`
  kPictureCount,  // the provider takes no more pictures in one request
  kPictureBytes,  // the pictures reached kMaxPagePictureBytes
};

// What of a PDF or a TIFF reached the model: pages 1 to `read` of `total`, of which `wanted`
// were to be read. `total` is 0 for documents without pages.
struct PageReading {
  int read = 0;
  int total = 0;
  int wanted = 0;
  PageStop stop = PageStop::kNone;
  size_t most_pictures = 0;  // kPictureCount: how many the provider takes

  bool known() const { return total > 0; }
};

}  // namespace docextract::service
