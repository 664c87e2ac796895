#include "intake/html_limits.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <span>
#include <unordered_map>
#include <vector>

namespace docextract::intake {
namespace {

using Names = std::initializer_list<std::string_view>;

bool is_one_of(std::string_view name, Names names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr std::string_view kVoid[] = {
    "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr", "image",
    "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
// Their content is text up to their own end tag.
constexpr std::string_view kRawText[] = {"script",  "style",    "xmp",      "iframe",
                                         "noembed", "noframes", "textarea", "title"};
// Closed by a later tag, reopened when text follows: they stay active after they are closed.
constexpr std::string_view kFormatting[] = {"a",    "b", "big",   "code",   "em",     "font", "i",
                                            "nobr", "s", "small", "strike", "strong", "tt",   "u"};
// Opening one of these puts a boundary into the active formatting elements.
constexpr std::string_view kMarkers[] = {"applet", "caption", "marquee", "object",
                                         "td",     "th",      "template"};
// The parser's general scope: searches for an open element stop here.
constexpr std::string_view kScope[] = {"applet",  "caption", "html",     "table", "td",  "th",
                                       "marquee", "object",  "template", "svg",   "math"};
// Elements whose start tag closes an open paragraph.
constexpr std::string_view kClosesParagraph[] = {
    "address", "article", "aside",    "blockquote", "center", "details",  "dialog",  "dir",
    "div",     "dl",      "fieldset", "figcaption", "figure", "footer",   "form",    "h1",
    "h2",      "h3",      "h4",       "h5",         "h6",     "header",   "hgroup",  "listing",
    "main",    "menu",    "nav",      "ol",         "p",      "pre",      "section", "summary",
    "table",   "ul",      "li",       "dd",         "dt",     "plaintext"};
// The parser's special elements, which stop the search for an open list item and for the
// element of an ordinary end tag.
constexpr std::string_view kSpecial[] = {
    "address",    "applet",  "area",   "article", "aside",     "base",     "basefont", "bgsound",
    "blockquote", "body",    "br",     "button",  "caption",   "center",   "col",      "colgroup",
    "dd",         "details", "dir",    "div",     "dl",        "dt",       "embed",    "fieldset",
    "figcaption", "figure",  "footer", "form",    "frame",     "frameset", "h1",       "h2",
    "h3",         "h4",      "h5",     "h6",      "head",      "header",   "hgroup",   "hr",
    "html",       "iframe",  "img",    "input",   "keygen",    "li",       "link",     "listing",
    "main",       "marquee", "menu",   "meta",    "nav",       "noembed",  "noframes", "noscript",
    "object",     "ol",      "p",      "param",   "plaintext", "pre",      "script",   "section",
    "select",     "source",  "style",  "summary", "table",     "tbody",    "td",       "template",
    "textarea",   "tfoot",   "th",     "thead",   "title",     "tr",       "track",    "ul",
    "wbr",        "xmp"};

enum Flag : unsigned {
  kVoidElement = 1u << 0,
  kRawTextElement = 1u << 1,
  kFormattingElement = 1u << 2,
  kMarkerElement = 1u << 3,
  kScopeElement = 1u << 4,
  kClosesParagraphElement = 1u << 5,
  kSpecialElement = 1u << 6,
};

const std::unordered_map<std::string_view, unsigned>& flag_table() {
  static const auto* const table = [] {
    auto* built = new std::unordered_map<std::string_view, unsigned>;
    const std::pair<std::span<const std::string_view>, Flag> groups[] = {
        {kVoid, kVoidElement},
        {kRawText, kRawTextElement},
        {kFormatting, kFormattingElement},
        {kMarkers, kMarkerElement},
        {kScope, kScopeElement},
        {kClosesParagraph, kClosesParagraphElement},
        {kSpecial, kSpecialElement}};
    for (const auto& [names, flag] : groups) {
      for (std::string_view name : names) (*built)[name] |= flag;
    }
    return built;
  }();
  return *table;
}

unsigned flags_of(std::string_view name) {
  const auto& table = flag_table();
  const auto found = table.find(name);
  return found == table.end() ? 0u : found->second;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Longer names are cut: no element we tell apart has a longer one.
constexpr size_t kMaxNameLength = 16;
constexpr size_t kMaxDistinctNames = 10'000;
// Steps of the searches through the open elements, over the whole page. Ordinary pages need
// about one per tag; a page that needs far more makes the parser just as slow.
constexpr size_t kMaxSearchSteps = 50'000'000;
// The parser's work on attributes over the whole page (see charge_attributes), in name
// comparisons: this many take the parser one to three seconds. Storing an attribute (its
// name, value and source text) costs about as much as kStepsPerAttribute comparisons, so
// ordinary pages need a few dozen steps per element.
constexpr size_t kMaxHtmlAttributeSteps = 50'000'000;
constexpr size_t kStepsPerAttribute = 16;

struct OpenElement {
  std::string name;
  int id = 0;  // the interned name
  unsigned flags = 0;
  size_t formatting_mark = 0;  // for markers: the active formatting elements before them
  size_t identity = 0;         // for formatting elements: of their name and attributes
  size_t attributes = 0;       // for formatting elements: how many they have
};

struct ActiveFormatting {
  std::string name;
  int id = 0;
  size_t identity = 0;  // the parser keeps at most three alike after a marker
  size_t attributes = 0;
};

bool is_heading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

class LimitScan {
 public:
  explicit LimitScan(std::string_view html) : in_(html) {}

  std::optional<std::string> run() {
    if (in_.size() > kMaxHtmlBytes) {
      return "файл HTML больше " + std::to_string(kMaxHtmlBytes / (1024 * 1024)) + " МБ";
    }
    while (!breach_ && pos_ < in_.size()) {
      const size_t open = in_.find('<', pos_);
      if (open != pos_) reopen_active();  // text reopens the formatting still active
      if (open == std::string_view::npos) break;
      pos_ = open + 1;
      markup();
    }
    return breach_;
  }

 private:
  void markup() {
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (c == '!') {
      declaration();
    } else if (c == '?') {
      skip_past(">");
    } else if (c == '/') {
      ++pos_;
      if (pos_ < in_.size() && is_ascii_letter(in_[pos_])) end_tag(read_name());
      skip_past(">");
    } else if (is_ascii_letter(c)) {
      start_tag();
    }
  }

  void declaration() {
    if (in_.substr(pos_, 3) == "!--") {
      // "<!-->" and "<!--->" end at once.
      const size_t end = in_.find("-->", pos_ + 1);
      pos_ = end == std::string_view::npos ? in_.size() : end + 3;
    } else if (in_.substr(pos_, 8) == "![CDATA[") {
      skip_past("]]>");
    } else {
      skip_past(">");
    }
  }

  void skip_past(std::string_view what) {
    const size_t end = in_.find(what, pos_);
    pos_ = end == std::string_view::npos ? in_.size() : end + what.size();
  }

  std::string read_name() {
    std::string name;
    while (pos_ < in_.size() && !is_space(in_[pos_]) && in_[pos_] != '/' && in_[pos_] != '>') {
      if (name.size() < kMaxNameLength) name.push_back(lower(in_[pos_]));
      ++pos_;
    }
    return name;
  }

  // Reads the attributes up to the closing ">" with the tokenizer's rules, counting every name
  // it starts (a repeated name too: the tokenizer compares each with the names before it to
  // drop the repeats); tells whether the tag ends in "/>".
  bool read_attributes() {
    const size_t start = pos_;
    attribute_count_ = 0;
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (is_space(c)) {
        ++pos_;
      } else if (c == '>' || (c == '/' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '>')) {
        attributes_ = in_.substr(start, pos_ - start);
        pos_ += c == '>' ? 1 : 2;
        return c == '/';
      } else if (c == '/') {
        ++pos_;  // a stray slash separates attributes
      } else {
        read_attribute();
      }
    }
    attributes_ = in_.substr(start);
    return false;
  }

  // One attribute: its name (which may begin with "="), then "=" and a value, if they follow.
  void read_attribute() {
    ++attribute_count_;
    ++pos_;
    while (pos_ < in_.size() && !is_space(in_[pos_]) && in_[pos_] != '/' && in_[pos_] != '>' &&
           in_[pos_] != '=') {
      ++pos_;
    }
    while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
    if (pos_ >= in_.size() || in_[pos_] != '=') return;  // no value: the next name, "/" or ">"
    ++pos_;
    while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
    if (pos_ < in_.size() && (in_[pos_] == '"' || in_[pos_] == '\'')) {
      const size_t end = in_.find(in_[pos_], pos_ + 1);
      pos_ = end == std::string_view::npos ? in_.size() : end + 1;
      return;
    }
    // Unquoted, up to a space or the end of the tag; quotes and "=" are part of it.
    while (pos_ < in_.size() && !is_space(in_[pos_]) && in_[pos_] != '>') ++pos_;
  }

  // The parser's work on attributes grows with their square: the tokenizer compares each name
  // of a tag with those before it, and a repeated <html> or <body> tag adds its attributes to
  // the element's, comparing each with those it holds (`held`, which grows by them). Formatting
  // elements add their share in push() and reopen_active().
  void charge_attributes(size_t* held) {
    const size_t count = attribute_count_;
    const size_t before = held != nullptr ? *held : 0;
    if (count + before > kMaxHtmlAttributes) {
      breach_ = "у элемента HTML больше " + std::to_string(kMaxHtmlAttributes) + " атрибутов";
      return;
    }
    charge_attribute_steps(count * kStepsPerAttribute + count * (count == 0 ? 0 : count - 1) / 2 +
                           count * before);
    if (held != nullptr) *held += count;
  }

  void charge_attribute_steps(size_t steps) {
    attribute_steps_ += steps;
    if (!breach_ && attribute_steps_ > kMaxHtmlAttributeSteps) {
      breach_ = "у элементов HTML слишком много атрибутов: их разбор занял бы слишком долго";
    }
  }

  void start_tag() {
    std::string name = read_name();
    const bool self_closing = read_attributes();
    if (++elements_ > kMaxHtmlElements) {
      breach_ = "в файле HTML больше " + std::to_string(kMaxHtmlElements) + " элементов";
      return;
    }
    charge_attributes(name == "html"   ? &html_attributes_
                      : name == "body" ? &body_attributes_
                                       : nullptr);
    if (breach_) return;
    const unsigned flags = flags_of(name);
    if ((flags & kVoidElement) != 0 || name == "html" || name == "head" || name == "body") return;
    if (self_closing && foreign_open_ > 0) return;  // "<path/>" inside svg closes itself
    if ((flags & kRawTextElement) != 0) {
      skip_raw_text(name);
      return;
    }
    if (name == "plaintext") {
      pos_ = in_.size();  // the rest of the page is text
      return;
    }
    close_implied_by(name, flags);
    // Ordinary elements (not the special ones) reopen the active formatting first.
    if ((flags & kSpecialElement) == 0) reopen_active();
    push(std::move(name), flags);
  }

  // The parser reopens every formatting element that is still active but no longer open (up
  // to the latest marker) as a new element, before text and before ordinary elements. Each
  // reopening is a new element of the tree.
  void reopen_active() {
    const size_t floor = marker_floor();
    if (breach_ || active_.size() <= floor) return;
    elements_ += active_.size() - floor;
    if (elements_ > kMaxHtmlElements) {
      breach_ = "в файле HTML больше " + std::to_string(kMaxHtmlElements) + " элементов";
      return;
    }
    for (size_t i = floor; i < active_.size(); ++i) {
      ++open_counts_[active_[i].id];
      open_.push_back({active_[i].name, active_[i].id, kFormattingElement, 0, active_[i].identity,
                       active_[i].attributes});
      charge_attribute_steps(active_[i].attributes * kStepsPerAttribute);  // the copy's
      // Still counted among the formatting elements, now open: truncate_active() forgets them.
      formatting_attributes_[static_cast<size_t>(active_[i].id)] += active_[i].attributes;
    }
    truncate_active(floor);
  }

  void skip_raw_text(std::string_view name) {
    for (;;) {
      const size_t end = in_.find("</", pos_);
      if (end == std::string_view::npos) {
        pos_ = in_.size();
        return;
      }
      pos_ = end + 2;
      const size_t after = pos_ + name.size();
      if (after > in_.size()) continue;
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i) same = lower(in_[pos_ + i]) == name[i];
      if (same &&
          (after == in_.size() || is_space(in_[after]) || in_[after] == '/' || in_[after] == '>')) {
        skip_past(">");
        return;
      }
    }
  }

  // Start tags that close an element still open, as the parser does.
  void close_implied_by(std::string_view name, unsigned flags) {
    const Names kBlocks = {"address", "div", "p"};  // passed by the list item search
    const Names kTable = {"table", "template", "html"};
    if ((flags & kClosesParagraphElement) != 0) close_open({"p"}, kScopeElement, {"button"});
    if (is_heading(name) && !open_.empty() && is_heading(open_.back().name))
      pop_to(open_.size() - 1, "");
    if (name == "li") close_open({"li"}, kSpecialElement, {}, kBlocks);
    if (name == "dd" || name == "dt") close_open({"dd", "dt"}, kSpecialElement, {}, kBlocks);
    if (name == "td" || name == "th")
      close_open({"td", "th"}, 0, {"tr", "table", "template", "html"});
    if (name == "tr")
      close_open({"tr"}, 0, {"thead", "tbody", "tfoot", "table", "template", "html"});
    if (name == "thead" || name == "tbody" || name == "tfoot") {
      close_open({"thead", "tbody", "tfoot"}, 0, kTable);
    }
    if (name == "caption" || name == "colgroup") close_open({name}, 0, kTable);
    if (name == "rb" || name == "rt" || name == "rtc" || name == "rp") {
      close_open({"rb", "rt", "rtc", "rp"}, 0, {"ruby", "html"});
    }
    if (name == "option" || name == "optgroup") {
      if (!open_.empty() && open_.back().name == "option") pop_to(open_.size() - 1, "");
      if (name == "optgroup" && !open_.empty() && open_.back().name == "optgroup") {
        pop_to(open_.size() - 1, "");
      }
    }
    if (name == "button") close_open({name}, kScopeElement, {});
    if (name == "a" || name == "nobr") {
      // A link or no-break run still open ends here, and stops being active.
      if (open_count(name) > 0) {
        close_open({name}, kScopeElement, {});
        forget_active(std::string(name));
      }
    }
  }

  // Closes the latest open element named in `names`, unless an element with a flag of
  // `stop_flags` (and not named in `pass`) or named in `stop` comes first.
  void close_open(Names names, unsigned stop_flags, Names stop, Names pass = {}) {
    if (std::none_of(names.begin(), names.end(),
                     [&](std::string_view n) { return open_count(n) > 0; })) {
      return;
    }
    for (size_t i = open_.size(); i > 0 && count_step(); --i) {
      const OpenElement& element = open_[i - 1];
      if (is_one_of(element.name, names)) {
        pop_to(i - 1, "");
        return;
      }
      if (is_one_of(element.name, stop)) return;
      if ((element.flags & stop_flags) != 0 && !is_one_of(element.name, pass)) return;
    }
  }

  void end_tag(const std::string& name) {
    const unsigned flags = flags_of(name);
    if (open_count(name) > 0) {
      // Elements of the general scope bound the search for special and formatting elements,
      // every special element bounds the search for the others.
      const unsigned stop =
          (flags & (kSpecialElement | kFormattingElement)) != 0 ? kScopeElement : kSpecialElement;
      for (size_t i = open_.size(); i > 0 && count_step(); --i) {
        if (open_[i - 1].name == name) {
          pop_to(i - 1, name);
          return;
        }
        if ((open_[i - 1].flags & stop) != 0) break;
      }
    }
    // A formatting element closed earlier by another tag stops being active.
    if ((flags & kFormattingElement) != 0) forget_active(name);
  }

  size_t open_count(std::string_view name) const {
    const auto found = ids_.find(std::string(name));
    return found == ids_.end() ? 0 : open_counts_[static_cast<size_t>(found->second)];
  }

  bool count_step() {
    if (++search_steps_ <= kMaxSearchSteps) return true;
    if (!breach_) breach_ = "разметка HTML слишком запутана: незакрытых элементов слишком много";
    return false;
  }

  // The number that stands for `name` in the counts. Names beyond kMaxDistinctNames share
  // one number: a page with that many different element names is not a document.
  int id_of(const std::string& name) {
    const auto found = ids_.find(name);
    if (found != ids_.end()) return found->second;
    if (ids_.size() >= kMaxDistinctNames) return 0;
    const int id = static_cast<int>(open_counts_.size());
    ids_.emplace(name, id);
    open_counts_.push_back(0);
    active_counts_.push_back(0);
    formatting_attributes_.push_back(0);
    return id;
  }

  void push(std::string name, unsigned flags) {
    const int id = id_of(name);
    OpenElement element{std::move(name), id, flags, active_.size(), 0, 0};
    if ((flags & kFormattingElement) != 0) {
      element.identity = std::hash<std::string_view>()(element.name) ^
                         (std::hash<std::string_view>()(attributes_) << 1);
      element.attributes = attribute_count_;
      // Compared with each formatting element of its name (an upper bound: the parser looks
      // only past the latest marker).
      charge_attribute_steps(attribute_count_ * formatting_attributes_[static_cast<size_t>(id)]);
      formatting_attributes_[static_cast<size_t>(id)] += attribute_count_;
    }
    if (element.name == "svg" || element.name == "math") ++foreign_open_;
    if ((flags & kMarkerElement) != 0) marker_marks_.push_back(active_.size());
    ++open_counts_[static_cast<size_t>(id)];
    open_.push_back(std::move(element));
    if (open_.size() + active_.size() > kMaxHtmlDepth) {
      breach_ = "элементы HTML вложены глубже " + std::to_string(kMaxHtmlDepth) + " уровней";
    }
  }

  // Closes the open elements from `index` upward. Formatting elements closed by another
  // element's tag stay active; closing a marker ends the formatting elements opened inside it.
  void pop_to(size_t index, std::string_view closed_by) {
    while (open_.size() > index) {
      OpenElement element = std::move(open_.back());
      open_.pop_back();
      --open_counts_[static_cast<size_t>(element.id)];
      if (element.name == "svg" || element.name == "math") --foreign_open_;
      if ((element.flags & kFormattingElement) != 0) {
        if (element.name != closed_by) {
          remember_active(std::move(element.name), element.id, element.identity,
                          element.attributes);
        } else {
          formatting_attributes_[static_cast<size_t>(element.id)] -= element.attributes;
        }
      }
      if ((element.flags & kMarkerElement) != 0) {
        truncate_active(std::min(active_.size(), element.formatting_mark));
        marker_marks_.pop_back();
      }
    }
  }

  void remember_active(std::string name, int id, size_t identity, size_t attributes) {
    // Searched only when three alike may be active: the counts cover every marker level.
    if (active_identities_[identity] >= 3) {
      size_t alike = 0;
      size_t earliest = active_.size();
      for (size_t i = active_.size(); i > marker_floor() && count_step(); --i) {
        if (active_[i - 1].identity == identity) {
          ++alike;
          earliest = i - 1;
        }
      }
      if (alike >= 3) erase_active(earliest);
    }
    ++active_identities_[identity];
    ++active_counts_[static_cast<size_t>(id)];
    active_.push_back({std::move(name), id, identity, attributes});
  }

  void forget_active(const std::string& name) {
    const auto found = ids_.find(name);
    if (found == ids_.end() || active_counts_[static_cast<size_t>(found->second)] == 0) return;
    for (size_t i = active_.size(); i > marker_floor() && count_step(); --i) {
      if (active_[i - 1].name == name) {
        erase_active(i - 1);
        return;
      }
    }
  }

  void erase_active(size_t index) {
    --active_identities_[active_[index].identity];
    --active_counts_[static_cast<size_t>(active_[index].id)];
    formatting_attributes_[static_cast<size_t>(active_[index].id)] -= active_[index].attributes;
    active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(index));
  }

  void truncate_active(size_t size) {
    for (size_t i = size; i < active_.size(); ++i) {
      --active_identities_[active_[i].identity];
      --active_counts_[static_cast<size_t>(active_[i].id)];
      formatting_attributes_[static_cast<size_t>(active_[i].id)] -= active_[i].attributes;
    }
    active_.resize(size);
  }

  // Active formatting elements below this index belong to an enclosing marker.
  size_t marker_floor() const { return marker_marks_.empty() ? 0 : marker_marks_.back(); }

  std::string_view in_;
  size_t pos_ = 0;
  std::string_view attributes_;
  size_t elements_ = 0;
  size_t foreign_open_ = 0;
  size_t search_steps_ = 0;
  std::vector<OpenElement> open_;
  std::unordered_map<std::string, int> ids_;
  std::vector<size_t> open_counts_ = {0};  // by id; id 0 is every name beyond the limit
  std::vector<size_t> active_counts_ = {0};
  // By id: the attributes of the formatting elements open or active.
  std::vector<size_t> formatting_attributes_ = {0};
  size_t attribute_count_ = 0;  // of the latest start tag
  size_t html_attributes_ = 0;  // gathered by the <html> element from every <html> tag
  size_t body_attributes_ = 0;  // likewise for <body>
  size_t attribute_steps_ = 0;
  std::vector<ActiveFormatting> active_;
  std::unordered_map<size_t, size_t> active_identities_;  // how many of each are active
  std::vector<size_t> marker_marks_;  // formatting_mark of each open marker, in order
  std::optional<std::string> breach_;
};

}  // namespace

std::optional<std::string> html_limit_breach(std::string_view html) {
  return LimitScan(html).run();
}

}  // namespace docextract::intake
