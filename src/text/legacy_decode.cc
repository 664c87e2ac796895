#include "text/legacy_decode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "text/unicode.h"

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

// The UTF-8 form of every byte of a code page of one byte per character; an empty entry for a
// byte the code page leaves undefined. Nothing for other code pages.
using ByteTable = std::array<std::string, 256>;

std::optional<ByteTable> single_byte_table(const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(charset, &status));
  if (U_FAILURE(status) || ucnv_getMaxCharSize(converter.get()) != 1) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  ByteTable table;
  for (int byte = 0; byte < 256; ++byte) {
    const char in = static_cast<char>(byte);
    UChar out[4];
    status = U_ZERO_ERROR;
    ucnv_reset(converter.get());
    const int32_t length = ucnv_toUChars(converter.get(), out, 4, &in, 1, &status);
    if (U_FAILURE(status) || length != 1) continue;
    append_utf8(table[static_cast<size_t>(byte)], static_cast<char32_t>(out[0]));
  }
  return table;
}

// One pass to size the text, one to write it: the text is allocated once, at its final size.
std::optional<std::string> decode_with_table(std::string_view bytes, const ByteTable& table) {
  size_t size = 0;
  for (char c : bytes) {
    const std::string& unit = table[static_cast<unsigned char>(c)];
    if (unit.empty()) return std::nullopt;
    size += unit.size();
  }
  std::string out(size, '\0');
  char* at = out.data();
  for (char c : bytes) {
    const std::string& unit = table[static_cast<unsigned char>(c)];
    std::memcpy(at, unit.data(), unit.size());
    at += unit.size();
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_strict(std::string_view bytes, const char* charset) {
  if (const std::optional<ByteTable> table = single_byte_table(charset)) {
    return decode_with_table(bytes, *table);
  }
  return decode(bytes, charset, true);
}

std::string decode_lenient(std::string_view bytes, const char* charset) {
  return decode(bytes, charset, false).value_or(std::string());
}

}  // namespace docextract::text
