// Turns a client's file name into one that is safe for the local file system and portable:
// compatibility decomposition with everything outside ASCII dropped, path separators and
// whitespace runs as "_", only ASCII letters, digits, "_", "." and "-" kept, "." and "_"
// stripped at both ends (and, on Windows, reserved device names prefixed with "_").
//
//   sanitize_file_name("../../x.png")     // "x.png"
//   sanitize_file_name("Über Bericht.pdf") // "Uber_Bericht.pdf"
//   sanitize_file_name("паспорт.jpg")      // "jpg"
//
// The input is raw bytes as the client sent them; invalid UTF-8 is dropped, never fatal.
#pragma once

#include <string>
#include <string_view>

namespace docextract::app {

std::string sanitize_file_name(std::string_view client_name);

}  // namespace docextract::app
