// AIService::load_txt: a plain-text file in an encoding that has to be guessed.
#include <optional>
#include <string>
#include <string_view>

#include "intake/intake_error.h"
#include "intake/text_loaders.h"
#include "service/ai_service.h"
#include "sys/file_io.h"
#include "text/legacy_decode.h"
#include "text/unicode.h"

namespace docextract::intake {
namespace {

// Tried after UTF-8, in this order. KOI8-R maps every byte, so it ends the search unless
// the text it gives is blank.
constexpr const char* kLegacyCharsets[] = {"windows-1251", "KOI8-R", "ISO-8859-5"};

// Windows-1251 leaves byte 0x98 without a character, but ICU's table maps it to the control
// character U+0098; without this check no KOI8-R text that uses 0x98 would ever get past
// Windows-1251.
bool undefined_in_charset(std::string_view bytes, std::string_view charset) {
  return charset == "windows-1251" && bytes.find('\x98') != std::string_view::npos;
}

}  // namespace

std::string load_txt_file(const std::string& file_path) {
  return decode_txt_bytes(sys::read_whole_file(file_path));
}

std::string decode_txt_bytes(std::string bytes) {
  // The file is held once, and at most one decoded copy beside it. Line ends are unified
  // before decoding: CR and LF are the same bytes in every encoding tried.
  text::normalize_newlines_in_place(bytes);
  // A UTF-8 byte-order mark stays in the text.
  if (text::is_valid_utf8(bytes) && !text::is_blank(bytes)) return bytes;
  for (const char* charset : kLegacyCharsets) {
    if (undefined_in_charset(bytes, charset)) continue;
    std::optional<std::string> decoded = text::decode_strict(bytes, charset);
    if (decoded && !text::is_blank(*decoded)) return std::move(*decoded);
  }
  throw intake::IntakeError("Не удалось определить кодировку текстового файла");
}

}  // namespace docextract::intake

namespace docextract::service {

std::string AIService::load_txt(const std::string& file_path) const {
  return intake::load_txt_file(file_path);
}

}  // namespace docextract::service
