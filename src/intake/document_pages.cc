// DocumentWorkers::read_pages: a PDF or a TIFF read page by page, its pages without text drawn
// by up to workers_per_document workers at once.
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "intake/document_workers.h"
#include "intake/extension.h"
#include "intake/intake_error.h"
#include "intake/page_collector.h"
#include "intake/worker_exchange.h"
#include "intake/worker_protocol.h"

namespace docextract::intake {
namespace {

bool is_error_reply(const WorkerReplyHead& head) {
  return head.outcome == WorkerOutcome::kIntakeError ||
         head.outcome == WorkerOutcome::kOtherError || head.outcome == WorkerOutcome::kOutOfMemory;
}

// The first failure among the workers that draw one document's pages; the others are stopped.
class FirstFailure {
 public:
  void note(std::exception_ptr failure, std::stop_source& stop) {
    {
      std::lock_guard lock(mutex_);
      if (!first_) first_ = std::move(failure);
    }
    stop.request_stop();
  }
  void rethrow() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr first_;
};

}  // namespace

service::DocumentPayload DocumentWorkers::read_pages(const std::string& file_path,
                                                     std::string_view extension,
                                                     PageRequest request, std::string_view client,
                                                     std::stop_token cancel) {
  const std::shared_ptr<void> turn = wait_turn(client, cancel);
  // Whatever happens to this document, workers are waiting for the next one afterwards.
  struct WarmUpAfter {
    DocumentWorkers& workers;
    ~WarmUpAfter() { workers.warm_up(); }
  } const warm_up_after{*this};

  PageCollector pages(request.pages, request.most_pictures, settings_.page_picture_bytes);
  WorkerRequest texts{file_path, std::string(extension), request.pages};
  std::unique_ptr<Worker> worker = send_request(encode_request(texts), false);
  {
    WorkerExchange exchange(*worker, sys::Clock::now() + settings_.wall_limit, settings_.wall_limit,
                            cancel);
    for (bool ended = false; !ended;) {
      WorkerReplyHead head = exchange.next_head();
      switch (head.outcome) {
        case WorkerOutcome::kDocument:
          pages.document(head.total);
          break;
        case WorkerOutcome::kPage:
          if (head.type == kTextPage) {
            std::shared_ptr<const void> share = take_budget(head.size, cancel);
            pages.text_page(head.page, exchange.body(head.size), std::move(share));
          } else if (head.type == kScannedPage) {
            pages.scanned_page(head.page);
          } else {
            fail_worker("программа чтения документа вернула неверный ответ");
          }
          break;
        case WorkerOutcome::kEnd:
          pages.texts_end(head.cut);
          ended = true;
          break;
        default: {
          const std::string body = exchange.body(head.size);
          exchange.finish();
          ++worker->documents;
          if (head.outcome != WorkerOutcome::kOutOfMemory) give_back(std::move(worker));
          raise_error_reply(head, body);
        }
      }
    }
    exchange.finish();
  }
  ++worker->documents;
  draw_pages(file_path, extension, pages, std::move(worker), client, cancel);
  return std::move(pages).payload(final_component(file_path));
}

void DocumentWorkers::draw_pages(const std::string& file_path, std::string_view extension,
                                 PageCollector& pages, std::unique_ptr<Worker> first,
                                 std::string_view client, std::stop_token cancel) {
  const std::vector<int> to_draw = pages.pages_to_draw();
  if (to_draw.empty()) {
    give_back(std::move(first));
    return;
  }
  // The workers: this document's own, and those of the turns that are free at once.
  struct Drawer {
    std::shared_ptr<void> turn;
    std::unique_ptr<Worker> worker;
    std::vector<int> pages;
    bool reusable = false;
  };
  std::vector<Drawer> drawers;
  drawers.push_back({nullptr, std::move(first), {}, false});
  while (drawers.size() < std::min(settings_.workers_per_document, to_draw.size())) {
    std::shared_ptr<void> turn = try_extra_turn(client);
    if (!turn) break;
    drawers.push_back({std::move(turn), nullptr, {}, false});
  }
  // Every other page to each, so that they finish together and in about the page order.
  for (size_t i = 0; i < to_draw.size(); ++i) {
    drawers[i % drawers.size()].pages.push_back(to_draw[i]);
  }

  std::stop_source stop;
  const std::stop_callback stop_with_request(cancel, [&stop] { stop.request_stop(); });
  FirstFailure failure;
  const auto draw = [&](Drawer& drawer) {
    try {
      const std::string request =
          encode_request({file_path, std::string(extension), 0, drawer.pages});
      if (drawer.worker) {
        if (sys::send_all(drawer.worker->channel.get(), request) != 0) {
          drawer.worker = fresh_worker(false);
          (void)sys::send_all(drawer.worker->channel.get(), request);
        }
      } else {
        drawer.worker = send_request(request, false);
      }
      WorkerExchange exchange(*drawer.worker, sys::Clock::now() + settings_.wall_limit,
                              settings_.wall_limit, stop.get_token());
      for (;;) {
        WorkerReplyHead head = exchange.next_head();
        if (head.outcome == WorkerOutcome::kEnd) break;
        if (is_error_reply(head)) {
          const std::string body = exchange.body(head.size);
          exchange.finish();
          drawer.reusable = head.outcome != WorkerOutcome::kOutOfMemory;
          raise_error_reply(head, body);
        }
        if (head.outcome != WorkerOutcome::kPage || head.type != kPicturePage) {
          fail_worker("программа чтения документа вернула неверный ответ");
        }
        // The pages after this one are of no use either: the worker is stopped (and replaced).
        if (!pages.wants(head.page)) return;
        std::shared_ptr<const void> share = take_budget(head.size, stop.get_token());
        pages.picture(head.page, std::move(head.mime_type), exchange.body(head.size),
                      std::move(share));
      }
      exchange.finish();
      drawer.reusable = true;
    } catch (...) {
      failure.note(std::current_exception(), stop);
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (size_t i = 1; i < drawers.size(); ++i) helpers.emplace_back(draw, std::ref(drawers[i]));
    draw(drawers[0]);
  }
  for (Drawer& drawer : drawers) {
    if (!drawer.worker) continue;
    ++drawer.worker->documents;
    if (drawer.reusable) give_back(std::move(drawer.worker));
  }
  if (cancel.stop_requested()) give_up();
  failure.rethrow();
}

}  // namespace docextract::intake
