#include "text/legacy_decode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <vector>

namespace docextract::text {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Decodes with the given "to Unicode" error action; nothing when the converter is unknown or,
// with the stop action, when a byte is invalid or unmapped.
std::optional<std::string> decode(std::string_view bytes, const char* charset, bool strict) {
  UErrorCode status = U_ZERO_ERROR;
  Converter to_utf16(ucnv_open(charset, &status));
  if (U_FAILURE(status)) return std::nullopt;
  if (strict) {
    ucnv_setToUCallBack(to_utf16.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
  } else {
    ucnv_setToUCallBack(to_utf16.get(), UCNV_TO_U_CALLBACK_SKIP, nullptr, nullptr, nullptr,
                        &status);
  }
  if (U_FAILURE(status)) return std::nullopt;

  std::vector<UChar> utf16(bytes.size() * 2 + 16);
  int32_t length = ucnv_toUChars(to_utf16.get(), utf16.data(), static_cast<int32_t>(utf16.size()),
                                 bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;

  std::string utf8(static_cast<size_t>(length) * 3 + 1, '\0');
  Converter to_utf8(ucnv_open("UTF-8", &status));
  if (U_FAILURE(status)) return std::nullopt;
  int32_t written = ucnv_fromUChars(to_utf8.get(), utf8.data(), static_cast<int32_t>(utf8.size()),
                                    utf16.data(), length, &status);
  if (U_FAILURE(status)) return std::nullopt;
  utf8.resize(static_cast<size_t>(written));
  return utf8;
}

}  // namespace

std::optional<std::string> decode_strict(std::string_view bytes, const char* charset) {
  return decode(bytes, charset, true);
}

std::string decode_lenient(std::string_view bytes, const char* charset) {
  return decode(bytes, charset, false).value_or(std::string());
}

}  // namespace docextract::text
