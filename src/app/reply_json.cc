#include "app/reply_json.h"

#include <algorithm>
#include <vector>

#include "text/unicode.h"

namespace docextract::app {
namespace {

void append_hex4(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

void append_code_point(std::string& out, char32_t c) {
  if (c >= 0x10000) {
    const char32_t v = c - 0x10000;
    append_hex4(out, 0xD800 + (v >> 10));
    append_hex4(out, 0xDC00 + (v & 0x3FF));
  } else {
    append_hex4(out, c);
  }
}

void append_string(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (b < 0x20) {
            append_hex4(out, b);
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    const text::Utf8Sequence sequence = text::decode_utf8_at(s, i);
    if (sequence.length == 0) {
      append_hex4(out, 0xFFFD);
      ++i;
    } else {
      append_code_point(out, sequence.code_point);
      i += sequence.length;
    }
  }
  out += '"';
}

void append_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      std::vector<const std::pair<const std::string, Json>*> members;
      members.reserve(value.size());
      for (const auto& member : value.get_ref<const Json::object_t&>()) members.push_back(&member);
      // std::string compares bytes as unsigned char: UTF-8 byte order is code-point order.
      std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      out += '{';
      for (size_t k = 0; k < members.size(); ++k) {
        if (k > 0) out += ',';
        append_string(out, members[k]->first);
        out += ':';
        append_value(out, members[k]->second);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        append_value(out, element);
      }
      out += ']';
      break;
    }
    case Json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      break;
    default:  // null, booleans, numbers
      out += value.dump();
      break;
  }
}

}  // namespace

std::string to_reply_json(const Json& value) {
  std::string out;
  append_value(out, value);
  out += '\n';
  return out;
}

}  // namespace docextract::app
