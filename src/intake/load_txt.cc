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

// The decoded text with unified line ends, or nothing when it holds no visible character.
std::optional<std::string> usable(std::string_view decoded) {
  std::string text = text::normalize_newlines(decoded);
  if (text::is_blank(text)) return std::nullopt;
  return text;
}

}  // namespace

std::string load_txt_file(const std::string& file_path) {
  const std::string bytes = sys::read_whole_file(file_path);
  // A UTF-8 byte-order mark stays in the text.
  if (text::is_valid_utf8(bytes)) {
    if (auto text = usable(bytes)) return std::move(*text);
  }
  for (const char* charset : kLegacyCharsets) {
    if (undefined_in_charset(bytes, charset)) continue;
    if (auto decoded = text::decode_strict(bytes, charset)) {
      if (auto text = usable(*decoded)) return std::move(*text);
    }
  }
  throw intake::IntakeError("Не удалось определить кодировку текстового файла");
}

}  // namespace docextract::intake

namespace docextract::service {

std::string AIService::load_txt(const std::string& file_path) const {
  return intake::load_txt_file(file_path);
}

}  // namespace docextract::service
