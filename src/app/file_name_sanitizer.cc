#include "app/file_name_sanitizer.h"

#include <cctype>
#include <vector>

#include "text/unicode.h"

namespace docextract::app {
namespace {

// NFKD, keeping only the ASCII characters of the result.
std::string ascii_after_nfkd(std::string_view client_name) {
  const std::string decomposed = text::nfkd(client_name);
  std::string ascii;
  ascii.reserve(decomposed.size());
  for (char c : decomposed) {
    if (static_cast<unsigned char>(c) < 0x80) ascii += c;
  }
  return ascii;
}

bool is_path_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// ASCII whitespace, including the information separators U+001C..U+001F.
bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}

bool is_allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

#ifdef _WIN32
bool is_windows_device_name(std::string_view stem) {
  std::string upper;
  for (char c : stem) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '0' && upper[3] <= '9';
}
#endif

}  // namespace

std::string sanitize_file_name(std::string_view client_name) {
  std::string ascii = ascii_after_nfkd(client_name);
  for (char& c : ascii) {
    if (is_path_separator(c)) c = ' ';
  }

  // Words separated by whitespace, joined with "_"; only the allowed characters kept.
  std::string joined;
  bool pending_separator = false;
  for (char c : ascii) {
    if (is_ascii_space(c)) {
      pending_separator = !joined.empty();
      continue;
    }
    if (pending_separator) joined += '_';
    pending_separator = false;
    joined += c;
  }
  std::string kept;
  for (char c : joined) {
    if (is_allowed(c)) kept += c;
  }

  const size_t first = kept.find_first_not_of("._");
  if (first == std::string::npos) return "";
  const size_t last = kept.find_last_not_of("._");
  std::string name = kept.substr(first, last - first + 1);

#ifdef _WIN32
  if (is_windows_device_name(std::string_view(name).substr(0, name.find('.')))) {
    name.insert(0, "_");
  }
#endif
  return name;
}

}  // namespace docextract::app
