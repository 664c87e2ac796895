#include "intake/page_collector.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "text/unicode.h"

namespace docextract::intake {

PageCollector::PageCollector(int asked, size_t most_pictures, uint64_t most_picture_bytes)
    : asked_(asked),
      most_pictures_(std::max<size_t>(most_pictures, 1)),
      most_picture_bytes_(most_picture_bytes) {}

void PageCollector::document(int total) {
  std::lock_guard lock(mutex_);
  if (total_ == 0) total_ = total;
}

std::optional<int> PageCollector::next_page() {
  std::lock_guard lock(mutex_);
  if (next_ >= end()) return std::nullopt;
  return next_++;
}

bool PageCollector::wants(int page) const {
  std::lock_guard lock(mutex_);
  return page < end();
}

void PageCollector::text_page(int page, std::string text,
                              std::shared_ptr<const void> budget_share) {
  std::lock_guard lock(mutex_);
  add(page, {.text = std::move(text), .budget_share = std::move(budget_share)});
}

void PageCollector::picture(int page, std::string mime_type, std::string bytes,
                            std::shared_ptr<const void> budget_share) {
  std::lock_guard lock(mutex_);
  add(page, {.mime_type = std::move(mime_type),
             .picture = std::move(bytes),
             .budget_share = std::move(budget_share),
             .drawn = true});
}

int PageCollector::end() const {
  return std::min({std::min(asked_, total_) + 1, text_end_, picture_end_, overflow_});
}

void PageCollector::add(int page, Page entry) {
  // A page past the stop goes at once, with its share of the budget.
  if (page >= end()) return;
  const bool drawn = entry.drawn;
  pages_.insert_or_assign(page, std::move(entry));
  if (drawn) find_overflow();
  settle();
  drop_past_end();
}

void PageCollector::settle() {
  for (auto found = pages_.find(settled_ + 1); found != pages_.end() && found->first < end();
       found = pages_.find(settled_ + 1)) {
    const int number = found->first;
    Page& page = found->second;
    if (page.drawn) {
      // The provider takes no more pictures: the reading stops before this page.
      if (++pictures_ > most_pictures_) picture_end_ = number;
    } else {
      // The texts joined by "\n" hold at most kMaxDocumentChars characters: the page in which
      // they reach it is the last read, cut, unless not even its heading and a first character
      // fit.
      const size_t separator = text_chars_ == 0 ? 0 : 1;
      const size_t chars = text::count_code_points(page.text);
      if (text_chars_ + separator + chars <= service::kMaxDocumentChars) {
        text_chars_ += separator + chars;
      } else {
        text_cut_ = true;
        const size_t room = service::kMaxDocumentChars -
                            std::min(service::kMaxDocumentChars, text_chars_ + separator);
        const size_t heading_chars = text::count_code_points(service::page_heading(number)) + 1;
        if (room <= heading_chars) {
          text_end_ = number;
        } else {
          page.text = text::cut_code_points(page.text, room);
          text_chars_ = service::kMaxDocumentChars;
          text_end_ = number + 1;
        }
      }
    }
    if (number >= end()) break;
    settled_ = number;
  }
}

void PageCollector::find_overflow() {
  // Pictures not received yet count nothing, so the sum is never above the true one: a page
  // found here is past the limit whatever comes later.
  uint64_t bytes = 0;
  bool first = true;
  for (const auto& [number, page] : pages_) {
    if (!page.drawn) continue;
    bytes += page.picture.size();
    if (!first && bytes > most_picture_bytes_) {
      overflow_ = std::min(overflow_, number);
      return;
    }
    first = false;
  }
}

void PageCollector::drop_past_end() { pages_.erase(pages_.lower_bound(end()), pages_.end()); }

service::DocumentPayload PageCollector::payload(std::string file_name) && {
  std::lock_guard lock(mutex_);
  service::PageReading reading;
  reading.total = total_;
  reading.wanted = std::min(asked_, total_);
  reading.most_pictures = most_pictures_;
  const int listed_until = text_cut_ ? text_end_ - 1 : reading.wanted;
  const int drawn_until = std::min(listed_until, picture_end_ - 1);
  reading.read = std::min(drawn_until, overflow_ - 1);
  if (overflow_ <= drawn_until) {
    reading.stop = service::PageStop::kPictureBytes;
  } else if (picture_end_ <= listed_until) {
    reading.stop = service::PageStop::kPictureCount;
  } else if (text_cut_) {
    reading.stop = service::PageStop::kText;
  }

  std::vector<std::pair<int, Page*>> read;
  size_t pictures = 0;
  size_t texts = 0;
  for (int number = 1; number <= reading.read; ++number) {
    const auto found = pages_.find(number);
    if (found == pages_.end()) {
      // A page that never came (not expected): the reading ends before it.
      reading.read = number - 1;
      break;
    }
    read.emplace_back(number, &found->second);
    ++(found->second.drawn ? pictures : texts);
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
    } else if (!page->drawn) {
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
