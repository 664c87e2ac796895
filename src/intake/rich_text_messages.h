// User-facing messages of the rich-text loaders.
#pragma once

namespace docextract::intake {

inline constexpr const char* kDocxUnavailableMessage =
    "Установите поддержку чтения DOCX (библиотеки libzip и pugixml: sudo apt install libzip4 "
    "libpugixml1v5); если она уже есть, файл не является документом DOCX с текстом";
inline constexpr const char* kHtmlUnavailableMessage =
    "Установите поддержку разбора HTML (библиотека gumbo: sudo apt install libgumbo1); если "
    "она уже есть, файл HTML не удалось прочитать";
inline constexpr const char* kRtfUnavailableMessage =
    "Установите программу заново вместе со встроенным преобразователем RTF в текст; если он "
    "уже есть, файл RTF не удалось прочитать";
inline constexpr const char* kDocUnavailableMessage = "Для .doc установите antiword";

}  // namespace docextract::intake
