#include "intake/page_collector.h"

#include <algorithm>
#include <utility>

#include "text/unicode.h"

namespace docextract::intake {

PageCollector::PageCollector(int asked, size_t most_pictures, uint64_t most_picture_bytes)
    : asked_(asked),
      most_pictures_(std::max<size_t>(most_pictures, 1)),
      most_picture_bytes_(most_picture_bytes) {}

void PageCollector::document(int total) { total_ = total; }

void PageCollector::text_page(int page, std::string text,
                              std::shared_ptr<const void> budget_share) {
  Page& entry = pages_[page];
  entry.text = std::move(text);
  entry.budget_share = std::move(budget_share);
  last_listed_ = std::max(last_listed_, page);
}

void PageCollector::scanned_page(int page) {
  pages_[page].scanned = true;
  last_listed_ = std::max(last_listed_, page);
}

void PageCollector::texts_end(bool cut) {
  text_cut_ = cut;
  drawn_until_ = last_listed_;
  size_t scanned = 0;
  for (const auto& [number, page] : pages_) {
    if (!page.scanned || ++scanned <= most_pictures_) continue;
    // The provider takes no more pictures: the reading stops before this page.
    drawn_until_ = number - 1;
    picture_count_stop_ = true;
    break;
  }
}

std::vector<int> PageCollector::pages_to_draw() const {
  std::vector<int> numbers;
  for (const auto& [number, page] : pages_) {
    if (page.scanned && number <= drawn_until_) numbers.push_back(number);
  }
  return numbers;
}

bool PageCollector::wants(int page) const {
  std::lock_guard lock(mutex_);
  return page < overflow_;
}

void PageCollector::picture(int page, std::string mime_type, std::string bytes,
                            std::shared_ptr<const void> budget_share) {
  std::lock_guard lock(mutex_);
  if (page >= overflow_) return;
  Page& entry = pages_[page];
  entry.mime_type = std::move(mime_type);
  entry.picture = std::move(bytes);
  entry.budget_share = std::move(budget_share);
  find_overflow();
  // What lies past the overflow goes at once, with its share of the budget.
  for (auto it = pages_.lower_bound(overflow_); it != pages_.end(); ++it) {
    std::string().swap(it->second.picture);
    it->second.budget_share.reset();
  }
}

void PageCollector::find_overflow() {
  // Pictures not received yet count nothing, so the sum is never above the true one: a page
  // found here is past the limit whatever comes later.
  uint64_t bytes = 0;
  bool first = true;
  for (const auto& [number, page] : pages_) {
    if (!page.scanned) continue;
    bytes += page.picture.size();
    if (!first && bytes > most_picture_bytes_) {
      overflow_ = std::min(overflow_, number);
      return;
    }
    first = false;
  }
}

service::DocumentPayload PageCollector::payload(std::string file_name) && {
  std::lock_guard lock(mutex_);
  service::PageReading reading;
  reading.total = total_;
  reading.wanted = std::min(asked_, total_);
  reading.most_pictures = most_pictures_;
  reading.read = std::min(drawn_until_, overflow_ - 1);
  if (overflow_ <= drawn_until_) {
    reading.stop = service::PageStop::kPictureBytes;
  } else if (picture_count_stop_) {
    reading.stop = service::PageStop::kPictureCount;
  } else if (text_cut_) {
    reading.stop = service::PageStop::kText;
  }

  std::vector<std::pair<int, Page*>> read;
  size_t pictures = 0;
  size_t texts = 0;
  for (auto& [number, page] : pages_) {
    if (number > reading.read) break;
    if (page.scanned && page.picture.empty()) {
      // A page whose picture never came (not expected): the reading ends before it.
      reading.read = number - 1;
      break;
    }
    read.emplace_back(number, &page);
    ++(page.scanned ? pictures : texts);
  }

  auto shares = std::make_shared<std::vector<std::shared_ptr<const void>>>();
  service::DocumentPayload payload{pictures == 0 ? "text" : "image",
                                   {},
                                   std::move(file_name),
                                   pictures == 0 ? "text/plain" : ""};
  for (auto& [number, page] : read) {
    if (page->budget_share) shares->push_back(std::move(page->budget_share));
    if (pictures == 0) {
      if (!payload.data.empty()) payload.data += '\n';
      payload.data += page->text;
    } else if (pictures == 1 && texts == 0) {
      payload.mime_type = std::move(page->mime_type);
      payload.image.bytes = std::move(page->picture);
    } else if (!page->scanned) {
      payload.parts.push_back({.page = number, .text = std::move(page->text)});
    } else {
      if (payload.mime_type.empty()) payload.mime_type = page->mime_type;
      payload.parts.push_back({.page = number, .text = service::page_heading(number)});
      payload.parts.push_back({.page = number,
                               .mime_type = std::move(page->mime_type),
                               .image = {.bytes = std::move(page->picture)}});
    }
  }
  if (payload.type == "text") payload.text_chars = text::count_code_points(payload.data);
  payload.budget_share = std::move(shares);
  payload.pages = reading;
  return payload;
}

}  // namespace docextract::intake
