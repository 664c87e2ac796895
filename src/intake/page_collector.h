// The pages of a document read page by page as they come from the workers (page_reader.h), in
// any order, and the payload made of them: which page is read next, where the reading stops
// and why.
//
//   PageCollector pages(7, 10, 32 << 20);
//   pages.document(12);                        // the document's number of pages
//   while (std::optional<int> page = pages.next_page()) {  // 1, 2, …: to the next free worker
//     … pages.text_page(1, "--- Страница 1 ---\n…", share);
//     … pages.picture(2, "image/png", png, share);
//   }
//   service::DocumentPayload payload = std::move(pages).payload("scan.pdf");
//
// Every call may come from any thread at any time (after document()); the pages that arrive
// are put in page order. The limits are applied in page order as the pages before them are
// known: the characters a model receives (the texts joined by "\n", cut in the page that
// reaches them), the pictures the provider takes, and the bytes of pictures one request
// carries (the first picture always goes). A page found to be past a limit is not given out
// any more, and what arrives for it is dropped at once with its share of the budget.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "service/document_payload.h"

namespace docextract::intake {

class PageCollector {
 public:
  // `asked`: the pages to read; `most_pictures`: the pictures the provider takes in one request;
  // `most_picture_bytes`: the bytes of pictures one request carries (the first always goes).
  PageCollector(int asked, size_t most_pictures, uint64_t most_picture_bytes);

  // The document's number of pages (the first one told counts).
  void document(int total);
  // The next page to read, in page order, each once; nothing once every page before the stop
  // known so far has been given out.
  std::optional<int> next_page();
  // Whether a page can still reach the model, as far as is known now.
  bool wants(int page) const;

  // What was read of a page given out: its text (at most kMaxPageTextChars characters under its
  // heading), or its picture.
  void text_page(int page, std::string text, std::shared_ptr<const void> budget_share);
  void picture(int page, std::string mime_type, std::string bytes,
               std::shared_ptr<const void> budget_share);

  // The payload of the pages read (see WorkerPool::read_pages), named `file_name`.
  service::DocumentPayload payload(std::string file_name) &&;

 private:
  struct Page {
    std::string text = {};       // a page with text
    std::string mime_type = {};  // a drawn page
    std::string picture = {};
    std::shared_ptr<const void> budget_share = {};
    bool drawn = false;
  };
  // All guarded by mutex_.
  // The first page not read, as far as is known.
  int end() const;
  void add(int page, Page entry);
  // Applies the limits of text and picture count to the pages known in order from the first.
  void settle();
  // The first page whose picture does not fit, from the pictures received.
  void find_overflow();
  // Lets go of the pages from end() on.
  void drop_past_end();

  const int asked_;
  const size_t most_pictures_;
  const uint64_t most_picture_bytes_;

  mutable std::mutex mutex_;
  int total_ = 0;
  int next_ = 1;               // the next page to give out
  std::map<int, Page> pages_;  // the pages arrived, up to end()
  int settled_ = 0;            // pages up to this one have arrived and count against the limits
  size_t text_chars_ = 0;      // characters of the settled texts joined by "\n"
  size_t pictures_ = 0;        // settled pictures
  bool text_cut_ = false;
  int text_end_ = INT_MAX;     // the text stops before this page
  int picture_end_ = INT_MAX;  // the provider takes no picture from this page on
  int overflow_ = INT_MAX;     // the pictures' bytes stop before this page
};

}  // namespace docextract::intake
