#include "intake/html_limits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace docextract::intake {
namespace {

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `<b id=0>`, `<b id=1>`, ...: formatting elements that are not alike.
std::string numbered(std::string_view before, std::string_view tag, std::string_view after,
                     size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) {
    out += before;
    out += '<';
    out += tag;
    out += " id=";
    out += std::to_string(i);
    out += '>';
    out += after;
  }
  return out;
}

struct PageCase {
  const char* what;
  std::string html;
};

TEST(HtmlLimitBreach, OrdinaryPagesPassHoweverLongTheyAre) {
  const PageCase cases[] = {
      {"a long table without end tags", "<table>" + repeat("<tr><td>a<td>b<th>c", 4000)},
      {"a long table with end tags",
       "<table><tbody>" + repeat("<tr><td><p>a</p></td><td>b</td></tr>", 4000) + "</table>"},
      {"paragraphs and list items left open", repeat("<p>текст<ul><li>a<li>b</ul>", 4000)},
      {"definition lists and options left open",
       repeat("<dl><dt>a<dd>b</dl><select><option>x<optgroup><option>y</select>", 5000)},
      {"headings that close each other", repeat("<h1>a<h2>b", 5000)},
      {"divs closed properly", repeat("<div><span><b>a</b></span></div>", 10000)},
      {"nested lists a few hundred deep",
       repeat("<ul><li>", 400) + "x" + repeat("</li></ul>", 400)},
      {"self-closed shapes inside svg", "<svg>" + repeat("<path d='M0 0'/>", 4000) + "</svg>"},
      {"unclosed alike fonts in every cell (old word processors)",
       "<table>" + repeat("<tr><td><font size=2>a<td><font size=2><b>b", 5000) + "</table>"},
      {"unclosed alike formatting outside tables", repeat("<p><font face=Arial>a</p>", 5000)},
      {"markup inside scripts, comments and textareas is text",
       "<script>" + repeat("<div>", 5000) + "</script><!--" + repeat("<div>", 5000) +
           "--><textarea>" + repeat("<div>", 5000) + "</textarea><title>" + repeat("<b>", 5000) +
           "</title>"},
      {"links left open, each ended by the next", numbered("", "a", "текст", 4000)},
      {"attributes holding brackets", repeat("<a title='<div><div>' href=\"x>\">a</a>", 5000)},
      {"void elements", repeat("<br><img src=x><input><hr><meta charset=utf-8>", 4000)},
      {"stray end tags", repeat("</div></b></p></li></table>", 4000)},
  };
  for (const PageCase& c : cases) {
    EXPECT_EQ(html_limit_breach(c.html), std::nullopt) << c.what;
  }
}

TEST(HtmlLimitBreach, DeepOrHugePagesAreRefusedWithTheirCause) {
  const std::string too_deep = "вложены глубже 1000 уровней";
  const struct {
    const char* what;
    std::string html;
    std::string cause;
  } cases[] = {
      {"formatting-tag bomb", repeat("<b><i><u><s>", 20000), too_deep},
      {"nested divs", repeat("<div>", 50000), too_deep},
      {"just over the depth", repeat("<span>", 1001), too_deep},
      {"nested lists", repeat("<ul><li>", 600), too_deep},
      {"divs inside paragraphs", repeat("<p><div>", 1001), too_deep},
      {"self-closed divs outside svg", repeat("<div/>", 1001), too_deep},
      {"formatting closed by paragraphs stays active", numbered("<p>", "b", "</p>", 1001),
       too_deep},
      {"too many elements", repeat("<br>", 1'000'001), "больше 1000000 элементов"},
      {"formatting reopened in every paragraph",
       numbered("<p>", "b", "</p>", 300) + repeat("<p>x</p>", 4000), "больше 1000000 элементов"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> cause = html_limit_breach(c.html);
    ASSERT_TRUE(cause.has_value()) << c.what;
    EXPECT_NE(cause->find(c.cause), std::string::npos) << c.what << ": " << *cause;
  }
}

// A start tag of `count` attributes, each written as `attribute(i)`.
template <typename Attribute>
std::string tag_with(std::string_view name, size_t count, Attribute attribute) {
  std::string out(1, '<');
  out += name;
  for (size_t i = 0; i < count; ++i) out += attribute(i);
  out += '>';
  return out;
}

TEST(HtmlLimitBreach, AttributesAreCountedAsTheTokenizerCountsThem) {
  const auto numbered_name = [](size_t i) { return " a" + std::to_string(i) + "=x"; };
  const auto bare = [](size_t) { return std::string(" a"); };
  const auto quoted_back_to_back = [](size_t i) {
    return std::string(i == 0 ? " a='1'" : "a='1'");
  };
  const auto slashes = [](size_t) { return std::string("/a"); };
  const auto starting_with_equals = [](size_t) { return std::string(" =a=1"); };
  const auto unquoted_with_quotes = [](size_t) { return std::string(" a=b\"c'd"); };
  const std::string too_many = "у элемента HTML больше 1000 атрибутов";
  const struct {
    const char* what;
    std::string html;
    std::optional<std::string> cause;
  } cases[] = {
      {"as many as allowed", tag_with("div", 1000, numbered_name) + "x", std::nullopt},
      {"one more", tag_with("div", 1001, numbered_name) + "x", too_many},
      {"a repeated name without a value", tag_with("div", 1001, bare), too_many},
      {"quoted values with nothing between them", tag_with("div", 1001, quoted_back_to_back),
       too_many},
      {"names parted by slashes", tag_with("div", 1001, slashes), too_many},
      {"names that begin with an equals sign", tag_with("div", 1001, starting_with_equals),
       too_many},
      {"unquoted values holding quotes", tag_with("div", 1001, unquoted_with_quotes), too_many},
      {"a void element", tag_with("br", 1001, bare), too_many},
      {"a tag the page ends inside", tag_with("div", 1001, bare).substr(0, 2006), too_many},
      {"what looks like attributes inside values",
       "<div title=\"" + repeat("a=1 ", 5000) + "\" data-x='" + repeat("b c ", 5000) + "'>x",
       std::nullopt},
      {"repeated <html> tags gather their attributes",
       tag_with("html", 600, numbered_name) + tag_with("html", 401, numbered_name), too_many},
      {"many ordinary attributes",
       repeat("<p class=a id=b style='c' title=d lang=ru dir=ltr data-a=1 data-b=2>x</p>", 20000),
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html_limit_breach(c.html), c.cause) << c.what;
  }
}

TEST(HtmlLimitBreach, ThePagesWorkOnAttributesIsBounded) {
  const auto numbered_name = [](size_t i) { return std::string(" a").append(std::to_string(i)); };
  const std::string too_slow =
      "у элементов HTML слишком много атрибутов: их разбор занял бы слишком долго";
  // Each element of 1000 names costs the tokenizer about half a million comparisons.
  EXPECT_EQ(html_limit_breach(repeat(tag_with("div", 1000, numbered_name) + "x</div>", 90)),
            std::nullopt);
  EXPECT_EQ(html_limit_breach(repeat(tag_with("div", 1000, numbered_name) + "x</div>", 110)),
            too_slow);
  // Formatting elements are also compared with the active ones of their name: a dozen that
  // differ (so that the parser keeps them all active) are too many, where divs would pass.
  std::string formatting;
  for (size_t k = 0; k < 12; ++k) {
    formatting += "<p>";
    formatting += tag_with("b", 1000, [&](size_t i) {
      return i == 0 ? std::string(" z=").append(std::to_string(k)) : numbered_name(i);
    });
    formatting += "x</p>";
  }
  EXPECT_EQ(html_limit_breach(formatting), too_slow);
  // Every attribute is stored: millions of them take the parser a minute, however few each
  // element has.
  EXPECT_EQ(html_limit_breach(repeat("<p a b c d e f g>x", 400'000)), too_slow);
}

TEST(HtmlLimitBreach, AlikeFormattingIsKeptThreeTimesAndMarkersEndIt) {
  // Three alike formatting elements at most stay active, as in the parser.
  EXPECT_EQ(html_limit_breach(repeat("<p><b>a</p>", 5000)), std::nullopt);
  // Formatting left open inside a cell ends with the cell.
  EXPECT_EQ(html_limit_breach("<table>" + numbered("<tr><td>", "i", "a</td></tr>", 5000)),
            std::nullopt);
}

}  // namespace
}  // namespace docextract::intake
