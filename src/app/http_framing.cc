#include "app/http_framing.h"

#include <string_view>

namespace docextract::app {
namespace {

bool same_ascii_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

}  // namespace

std::optional<std::string> framing_fault(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  bool chunked = false;
  std::optional<std::string_view> length;
  for (const auto& [name, value] : headers) {
    if (name.find_first_of(" \t") != std::string::npos) {
      return "пробел перед двоеточием в имени заголовка";
    }
    if (same_ascii_name(name, "Transfer-Encoding")) chunked = true;
    if (same_ascii_name(name, "Content-Length")) {
      // One value may also be listed twice ("42, 42"): any comma makes it ambiguous here.
      const std::string_view this_length = trimmed(value);
      if (this_length.find(',') != std::string_view::npos || (length && *length != this_length)) {
        return "несколько разных значений Content-Length";
      }
      length = this_length;
    }
  }
  if (chunked && length) return "заголовки Content-Length и Transfer-Encoding вместе";
  return std::nullopt;
}

}  // namespace docextract::app
