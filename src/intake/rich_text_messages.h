// User-facing messages of the rich-text loaders.
#pragma once

#include <string>
#include <string_view>

namespace docextract::intake {

// The DOCX reader is built into the program: a file it cannot read is damaged or not a DOCX.
inline constexpr const char* kDocxDamagedMessage =
    "Файл DOCX не удалось прочитать: он повреждён или это не документ Word (.docx). Откройте его "
    "в Word и сохраните заново или отправьте как .pdf";
inline constexpr const char* kDocxBlankMessage =
    "В документе DOCX нет текста. Если в нём только изображения, отправьте его как .pdf или "
    "картинку";
inline constexpr const char* kHtmlUnavailableMessage =
    "Установите поддержку разбора HTML (библиотека gumbo: sudo apt install libgumbo1); если "
    "она уже есть, файл HTML не удалось прочитать";
inline constexpr const char* kRtfUnavailableMessage =
    "Установите программу заново вместе со встроенным преобразователем RTF в текст; если он "
    "уже есть, файл RTF не удалось прочитать";
inline constexpr const char* kDocUnavailableMessage = "Для .doc установите antiword";
inline constexpr const char* kDocUnreadableMessage =
    "Файл .doc не удалось прочитать: это не документ Word 97–2003 или он повреждён. Откройте его "
    "в Word и сохраните как .docx или .pdf";

// A document refused before its reader could exhaust the program's memory or time; `cause`
// says which limit it broke, in Russian.
inline constexpr std::string_view kDocumentTooBigPrefix =
    "Документ слишком большой или повреждён: ";
inline std::string document_too_big(std::string_view cause) {
  return std::string(kDocumentTooBigPrefix) + std::string(cause);
}

}  // namespace docextract::intake
