// The pages of a document read page by page as they come from the workers (page_reader.h),
// and the payload made of them: which pages are drawn, where the reading stops and why.
//
//   PageCollector pages(7, 10, 32 << 20);
//   pages.document(12);                  // the reply to "pages": 12 pages in all
//   pages.text_page(1, "--- Страница 1 ---\n…", share);
//   pages.scanned_page(2);
//   pages.texts_end(false);
//   for (int page : pages.pages_to_draw()) …  // 2: drawn by the workers, in any order
//   if (pages.wants(2)) pages.picture(2, "image/png", png, share);
//   service::DocumentPayload payload = std::move(pages).payload("scan.pdf");
//
// Pictures may arrive on several threads at once; the other calls come from one thread before
// them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/document_payload.h"

namespace docextract::intake {

class PageCollector {
 public:
  // `asked`: the pages to read; `most_pictures`: the pictures the provider takes in one request;
  // `most_picture_bytes`: the bytes of pictures one request carries (the first always goes).
  PageCollector(int asked, size_t most_pictures, uint64_t most_picture_bytes);

  // The reply to "pages", message by message.
  void document(int total);
  void text_page(int page, std::string text, std::shared_ptr<const void> budget_share);
  void scanned_page(int page);
  void texts_end(bool cut);

  // The pages without text that are to be drawn, in page order.
  std::vector<int> pages_to_draw() const;

  // Whether the picture of `page` can still reach the model: false once the pictures before it
  // fill most_picture_bytes (its worker is then stopped, its later pages being of no use).
  bool wants(int page) const;
  void picture(int page, std::string mime_type, std::string bytes,
               std::shared_ptr<const void> budget_share);

  // The payload of the pages read (see DocumentWorkers::read_pages), named `file_name`.
  service::DocumentPayload payload(std::string file_name) &&;

 private:
  struct Page {
    std::string text;       // a page with text
    std::string mime_type;  // a drawn page
    std::string picture;
    std::shared_ptr<const void> budget_share;
    bool scanned = false;
  };
  // The first page whose picture does not fit, from the pictures received; guarded by mutex_.
  void find_overflow();

  const int asked_;
  const size_t most_pictures_;
  const uint64_t most_picture_bytes_;
  int total_ = 0;
  int last_listed_ = 0;  // the last page of the reply to "pages"
  bool text_cut_ = false;
  int drawn_until_ = 0;  // pages up to this one can be read, as far as the picture count goes
  bool picture_count_stop_ = false;

  mutable std::mutex mutex_;
  std::map<int, Page> pages_;  // guarded by mutex_ once pictures arrive
  int overflow_ = INT32_MAX;   // guarded by mutex_: pages from here on are left out
};

}  // namespace docextract::intake
