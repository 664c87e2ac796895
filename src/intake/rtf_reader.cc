#include "intake/rtf_reader.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "text/legacy_decode.h"
#include "text/unicode.h"

namespace docextract::intake {
namespace {

// Groups nested deeper than this are still matched but share the state of the deepest
// tracked group, so hostile nesting costs neither stack nor memory.
constexpr size_t kMaxTrackedDepth = 256;
constexpr size_t kMaxWordLength = 32;
constexpr size_t kMaxParamDigits = 10;
constexpr int kMaxFallbackSkip = 64;

// Destinations whose content is never visible text.
constexpr std::string_view kSkippedDestinations[] = {
    "annotation",    "atnauthor",    "atnid",
    "author",        "blipuid",      "bkmkend",
    "bkmkstart",     "colortbl",     "colorschememapping",
    "datafield",     "datastore",    "docvar",
    "falt",          "fldinst",      "fldtype",
    "filetbl",       "formfield",    "generator",
    "info",          "latentstyles", "listoverridetable",
    "listtable",     "mmathPr",      "nonshppict",
    "object",        "objdata",      "panose",
    "pgdsctbl",      "pict",         "pn",
    "revtbl",        "rsidtbl",      "shpinst",
    "shppict",       "stylesheet",   "tc",
    "template",      "themedata",    "userprops",
    "wgrffmtfilter", "xe",           "xmlnstbl",
    "protusertbl"};

enum class Destination { kText, kSkip, kFontTable };

struct GroupState {
  Destination destination = Destination::kText;
  int fallback_count = 1;  // "\ucN": characters that follow "\uN" as its fallback
  int font = -1;           // -1: the document's default font
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Windows code page of a font character set ("\fcharsetN"); 0 means the document's own.
int charset_code_page(int charset) {
  switch (charset) {
    case 77:
      return 10000;
    case 128:
      return 932;
    case 129:
      return 949;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    case 254:
      return 437;
    case 255:
      return 850;
    default:
      return 0;
  }
}

// ICU converter name of a Windows code page; Windows-1252 for pages we do not know.
std::string converter_name(int code_page) {
  switch (code_page) {
    case 437:
      return "ibm-437";
    case 850:
      return "ibm-850";
    case 866:
      return "ibm-866";
    case 874:
      return "windows-874";
    case 932:
      return "windows-31j";
    case 936:
      return "windows-936";
    case 949:
      return "windows-949";
    case 950:
      return "windows-950";
    case 10000:
      return "macintosh";
    case 20866:
      return "KOI8-R";
    default:
      if (code_page >= 1250 && code_page <= 1258) return "windows-" + std::to_string(code_page);
      return "windows-1252";
  }
}

class RtfConverter {
 public:
  explicit RtfConverter(std::string_view rtf) : in_(rtf) { groups_.emplace_back(); }

  std::string run() {
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == '{') {
        ++pos_;
        open_group();
      } else if (c == '}') {
        ++pos_;
        close_group();
      } else if (c == '\\') {
        ++pos_;
        control();
      } else if (c == '\r' || c == '\n') {
        ++pos_;
      } else {
        raw_character();
      }
    }
    flush_bytes();
    return std::move(out_);
  }

 private:
  GroupState& state() { return groups_.back(); }
  bool in_text() const { return groups_.back().destination == Destination::kText; }

  void open_group() {
    fallback_left_ = 0;
    if (groups_.size() >= kMaxTrackedDepth) {
      ++untracked_depth_;
    } else {
      groups_.push_back(groups_.back());
    }
  }

  void close_group() {
    fallback_left_ = 0;
    if (untracked_depth_ > 0) {
      --untracked_depth_;
    } else if (groups_.size() > 1) {
      groups_.pop_back();
    }
  }

  // One fallback character of a "\uN" is consumed instead of being read.
  bool skip_fallback() {
    if (fallback_left_ == 0) return false;
    --fallback_left_;
    return true;
  }

  void raw_character() {
    const size_t length = text::decode_utf8_at(in_, pos_).length;
    if (length == 0) {  // not UTF-8: dropped
      ++pos_;
      return;
    }
    std::string_view unit = in_.substr(pos_, length);
    pos_ += length;
    if (skip_fallback() || !in_text()) return;
    emit(unit);
  }

  void control() {
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (is_letter(c)) {
      control_word();
    } else if (c == '\'') {
      ++pos_;
      hex_byte();
    } else if (static_cast<unsigned char>(c) < 0x80) {
      ++pos_;
      control_symbol(c);
    }
    // A backslash before a non-ASCII character is dropped; the character is read as text.
  }

  void hex_byte() {
    int high = pos_ < in_.size() ? hex_value(in_[pos_]) : -1;
    int low = pos_ + 1 < in_.size() ? hex_value(in_[pos_ + 1]) : -1;
    if (high < 0 || low < 0) return;
    pos_ += 2;
    if (skip_fallback() || !in_text()) return;
    const int code_page = current_code_page();
    if (!pending_bytes_.empty() && code_page != pending_code_page_) flush_bytes();
    pending_code_page_ = code_page;
    pending_bytes_.push_back(static_cast<char>(high * 16 + low));
  }

  void control_symbol(char c) {
    if (c == '*') {
      // Optional destination: nothing in it is text we know how to show.
      state().destination = Destination::kSkip;
      return;
    }
    if (skip_fallback() || !in_text()) return;
    switch (c) {
      case '\\':
      case '{':
      case '}':
        emit(std::string_view(&c, 1));
        break;
      case '~':
        emit("\u00A0");
        break;
      case '_':
        emit("\u2011");
        break;
      case '\r':
      case '\n':
        emit("\n");
        break;
      default:
        break;  // "\-" optional hyphen, "\|", "\:" and unknown symbols
    }
  }

  void control_word() {
    const size_t start = pos_;
    while (pos_ < in_.size() && is_letter(in_[pos_])) ++pos_;
    std::string_view word = in_.substr(start, pos_ - start);
    if (word.size() > kMaxWordLength) word = {};

    bool has_param = false;
    int64_t param = 0;
    bool negative = false;
    if (pos_ + 1 < in_.size() && in_[pos_] == '-' && is_digit(in_[pos_ + 1])) {
      negative = true;
      ++pos_;
    }
    size_t digits = 0;
    while (pos_ < in_.size() && is_digit(in_[pos_])) {
      if (digits < kMaxParamDigits) param = param * 10 + (in_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    if (digits > 0) {
      has_param = true;
      if (negative) param = -param;
      param = std::clamp<int64_t>(param, INT32_MIN, INT32_MAX);
    }
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;

    if (word == "bin") {
      // Binary data follows: skipped byte for byte, wherever it is.
      if (has_param && param > 0) {
        pos_ += std::min<size_t>(static_cast<size_t>(param), in_.size() - pos_);
      }
      return;
    }
    if (skip_fallback()) return;
    apply_word(word, has_param, static_cast<int>(param));
  }

  void apply_word(std::string_view word, bool has_param, int param) {
    GroupState& group = state();
    if (word == "uc") {
      if (has_param) group.fallback_count = std::clamp(param, 0, kMaxFallbackSkip);
      return;
    }
    if (group.destination == Destination::kSkip) return;
    if (std::find(std::begin(kSkippedDestinations), std::end(kSkippedDestinations), word) !=
        std::end(kSkippedDestinations)) {
      group.destination = Destination::kSkip;
      return;
    }
    if (word == "fonttbl") {
      group.destination = Destination::kFontTable;
      return;
    }
    if (group.destination == Destination::kFontTable) {
      font_table_word(word, has_param, param);
      return;
    }
    document_word(word, has_param, param);
  }

  void font_table_word(std::string_view word, bool has_param, int param) {
    if (word == "f" && has_param) {
      defined_font_ = param;
    } else if (word == "fcharset" && has_param) {
      font_charsets_[defined_font_] = param;
    }
  }

  void document_word(std::string_view word, bool has_param, int param) {
    GroupState& group = state();
    // Document settings first: they may appear before any text.
    if (word == "ansicpg") {
      if (has_param) ansi_code_page_ = param;
    } else if (word == "ansi") {
      ansi_code_page_ = 1252;
    } else if (word == "mac") {
      ansi_code_page_ = 10000;
    } else if (word == "pc") {
      ansi_code_page_ = 437;
    } else if (word == "pca") {
      ansi_code_page_ = 850;
    } else if (word == "deff") {
      if (has_param) default_font_ = param;
    } else if (word == "f") {
      if (has_param) group.font = param;
    } else if (word == "plain") {
      group.font = -1;
    } else if (word == "u") {
      if (has_param) unicode_character(param);
    } else if (word == "par" || word == "line" || word == "page") {
      emit("\n");
    } else if (word == "tab" || word == "cell" || word == "nestcell") {
      emit("\t");
    } else if (word == "row" || word == "nestrow") {
      end_row();
    } else {
      symbol_word(word);
    }
  }

  void symbol_word(std::string_view word) {
    struct Symbol {
      std::string_view word;
      std::string_view text;
    };
    static constexpr Symbol kSymbols[] = {
        {"emdash", "\u2014"},    {"endash", "\u2013"},  {"bullet", "\u2022"},
        {"lquote", "\u2018"},    {"rquote", "\u2019"},  {"ldblquote", "\u201C"},
        {"rdblquote", "\u201D"}, {"emspace", "\u2003"}, {"enspace", "\u2002"},
        {"qmspace", "\u2005"},   {"zwj", "\u200D"},     {"zwnj", "\u200C"},
        {"zwbo", "\u200B"},      {"zwnbo", "\u2060"},   {"ltrmark", "\u200E"},
        {"rtlmark", "\u200F"},
    };
    for (const Symbol& symbol : kSymbols) {
      if (symbol.word == word) {
        emit(symbol.text);
        return;
      }
    }
  }

  // "\uN": N is a signed 16-bit value; characters beyond the BMP come as surrogate pairs.
  void unicode_character(int param) {
    fallback_left_ = state().fallback_count;
    if (param < -32768 || param > 65535) return;
    const char32_t code = static_cast<char32_t>(param < 0 ? param + 65536 : param);
    const bool was_high = high_surrogate_ != 0;
    const char32_t high = high_surrogate_;
    if (code >= 0xD800 && code <= 0xDBFF) {
      flush_bytes();
      high_surrogate_ = code;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      if (was_high) emit_code_point(0x10000 + ((high - 0xD800) << 10) + (code - 0xDC00));
      high_surrogate_ = 0;
    } else if (code != 0) {
      emit_code_point(code);
    }
  }

  void end_row() {
    flush_bytes();
    if (!out_.empty() && out_.back() == '\t') out_.pop_back();
    emit("\n");
  }

  int current_code_page() const {
    int font = groups_.back().font >= 0 ? groups_.back().font : default_font_;
    auto found = font_charsets_.find(font);
    if (found != font_charsets_.end()) {
      int code_page = charset_code_page(found->second);
      if (code_page != 0) return code_page;
    }
    return ansi_code_page_;
  }

  void emit_code_point(char32_t code) {
    flush_bytes();
    high_surrogate_ = 0;
    text::append_utf8(out_, code);
  }

  void emit(std::string_view text) {
    flush_bytes();
    high_surrogate_ = 0;
    out_.append(text);
  }

  void flush_bytes() {
    if (pending_bytes_.empty()) return;
    out_ += text::decode_lenient(pending_bytes_, converter_name(pending_code_page_).c_str());
    pending_bytes_.clear();
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::vector<GroupState> groups_;  // groups_[0] is the state outside every group
  size_t untracked_depth_ = 0;
  int fallback_left_ = 0;
  char32_t high_surrogate_ = 0;

  int ansi_code_page_ = 1252;
  int default_font_ = 0;
  int defined_font_ = -1;  // the font table entry being read
  std::unordered_map<int, int> font_charsets_;

  std::string pending_bytes_;  // "\'hh" bytes not yet decoded, all in one code page
  int pending_code_page_ = 0;
  std::string out_;
};

}  // namespace

std::string rtf_to_text(std::string_view rtf) { return RtfConverter(rtf).run(); }

}  // namespace docextract::intake
