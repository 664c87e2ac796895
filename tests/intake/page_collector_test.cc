// The pages of a document arrive from several workers in any order: the payload keeps page
// order, and each limit stops the reading at the same page whatever the order of arrival.
#include "intake/page_collector.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "text/unicode.h"

namespace docextract {
namespace {

using service::PageStop;

// A page as a worker sends it: a text (under its heading) or a picture of `bytes` bytes.
struct SentPage {
  int page;
  size_t chars = 0;  // a text page of this many characters, heading included
  size_t bytes = 0;  // a picture of this many bytes
};

std::string text_of(int page, size_t chars) {
  const std::string heading = service::page_heading(page) + "\n";
  return heading + std::string(chars - text::count_code_points(heading), 'x');
}

// "N:text" and "N:picture" for the pages of a payload, in its order.
std::vector<std::string> outline_of(const service::DocumentPayload& payload) {
  std::vector<std::string> outline;
  if (payload.type == "text") {
    const std::string heading = "--- Страница ";
    for (size_t at = payload.data.find(heading); at != std::string::npos;
         at = payload.data.find(heading, at + 1)) {
      const size_t number = at + heading.size();
      outline.push_back(payload.data.substr(number, payload.data.find(' ', number) - number) +
                        ":text");
    }
    return outline;
  }
  if (payload.parts.empty()) return {"1:picture"};
  for (const service::PayloadPart& part : payload.parts) {
    if (part.is_picture()) {
      outline.back() = std::to_string(part.page) + ":picture";
    } else {
      outline.push_back(std::to_string(part.page) + ":text");
    }
  }
  return outline;
}

TEST(PageCollector, PagesKeepTheirOrderAndLimitsTheirPageWhateverOrderTheyArriveIn) {
  struct Case {
    const char* what;
    size_t most_pictures;
    uint64_t most_picture_bytes;
    std::vector<SentPage> pages;  // of a document of as many pages, all asked
    std::vector<int> arrival;     // the order in which they arrive
    int read;
    PageStop stop;
    std::vector<std::string> outline;
  };
  constexpr uint64_t kMany = uint64_t{1} << 30;
  const Case cases[] = {
      {"the last page first",
       10,
       kMany,
       {{1, 0, 8}, {2, 40}, {3, 0, 8}},
       {3, 2, 1},
       3,
       PageStop::kNone,
       {"1:picture", "2:text", "3:picture"}},
      {"the pictures taken found after later ones came",
       2,
       kMany,
       {{1, 0, 8}, {2, 40}, {3, 0, 8}, {4, 0, 8}},
       {4, 3, 2, 1},
       3,
       PageStop::kPictureCount,
       {"1:picture", "2:text", "3:picture"}},
      {"the text cut in a page before pictures that came first",
       10,
       kMany,
       {{1, 20000}, {2, 20000}, {3, 0, 8}},
       {3, 2, 1},
       2,
       PageStop::kText,
       {"1:text", "2:text"}},
      {"the text full before a page's heading",
       10,
       kMany,
       {{1, 29990}, {2, 40}, {3, 0, 8}},
       {2, 3, 1},
       1,
       PageStop::kText,
       {"1:text"}},
      {"the bytes of pictures, the first one always going",
       10,
       10,
       {{1, 40}, {2, 0, 8}, {3, 0, 8}, {4, 0, 1}},
       {3, 4, 2, 1},
       2,
       PageStop::kPictureBytes,
       {"1:text", "2:picture"}},
  };
  for (const Case& c : cases) {
    const int count = static_cast<int>(c.pages.size());
    intake::PageCollector collector(count, c.most_pictures, c.most_picture_bytes);
    collector.document(count);
    std::vector<int> given;
    while (std::optional<int> page = collector.next_page()) given.push_back(*page);
    ASSERT_EQ(given.size(), c.pages.size()) << c.what;
    std::map<int, std::weak_ptr<const void>> shares;
    for (const int page : c.arrival) {
      const SentPage& sent = c.pages[page - 1];
      auto share = std::make_shared<int>(page);
      shares[page] = share;
      if (sent.bytes > 0) {
        collector.picture(page, "image/png", std::string(sent.bytes, 'p'), share);
      } else {
        collector.text_page(page, text_of(page, sent.chars), share);
      }
    }
    const service::DocumentPayload payload = std::move(collector).payload("doc.pdf");
    EXPECT_EQ(payload.pages.read, c.read) << c.what;
    EXPECT_EQ(payload.pages.total, count) << c.what;
    EXPECT_EQ(static_cast<int>(payload.pages.stop), static_cast<int>(c.stop)) << c.what;
    EXPECT_EQ(outline_of(payload), c.outline) << c.what;
    if (c.stop == PageStop::kText) {
      EXPECT_LE(payload.text_chars, service::kMaxDocumentChars) << c.what;
    }
    for (const auto& [page, share] : shares) {
      EXPECT_EQ(share.expired(), page > c.read) << c.what << ", page " << page;
    }
  }
}

TEST(PageCollector, APagePastALimitFoundIsNotGivenOut) {
  intake::PageCollector collector(6, 1, uint64_t{1} << 30);
  collector.document(9);
  EXPECT_EQ(collector.next_page(), 1);
  EXPECT_EQ(collector.next_page(), 2);
  collector.picture(2, "image/png", "two", nullptr);
  EXPECT_TRUE(collector.wants(3)) << "page 1 may hold text";
  collector.picture(1, "image/png", "one", nullptr);
  EXPECT_FALSE(collector.wants(2));
  EXPECT_EQ(collector.next_page(), std::nullopt);
  const service::DocumentPayload payload = std::move(collector).payload("doc.pdf");
  EXPECT_EQ(payload.image.bytes, "one");
  EXPECT_EQ(payload.pages.read, 1);
  EXPECT_EQ(payload.pages.wanted, 6);
}

}  // namespace
}  // namespace docextract
