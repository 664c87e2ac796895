// WorkerPool::read_pages: a PDF or a TIFF read page by page by up to workers_per_document
// workers at once, each taking the next page as soon as it is done with one.
#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "intake/extension.h"
#include "intake/intake_error.h"
#include "intake/page_collector.h"
#include "intake/worker_exchange.h"
#include "intake/worker_pool.h"
#include "intake/worker_protocol.h"

namespace docextract::intake {
namespace {

bool is_error_reply(const WorkerReplyHead& head) {
  return head.outcome == WorkerOutcome::kIntakeError ||
         head.outcome == WorkerOutcome::kOtherError || head.outcome == WorkerOutcome::kOutOfMemory;
}

[[noreturn]] void fail_broken_reply() {
  fail_worker("программа чтения документа вернула неверный ответ");
}

// The first failure among the workers that read one document's pages; the others are stopped.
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

struct WorkerPool::PageSession {
  std::shared_ptr<void> turn;  // a helper's own turn; the request's for the first
  std::unique_ptr<Worker> worker;
  bool reusable = false;  // the worker's reply ended as the protocol says
};

void WorkerPool::read_page_session(const std::string& file_path, std::string_view extension,
                                   int asked, PageCollector& pages, PageSession& session,
                                   std::stop_token stop,
                                   const std::function<void(int total)>& opened) {
  session.worker = send_request(encode_request({file_path, std::string(extension), asked}), false);
  Worker& worker = *session.worker;
  WorkerExchange exchange(worker, sys::Clock::now() + settings_.wall_limit, settings_.wall_limit,
                          stop);
  const auto next_head = [&] {
    WorkerReplyHead head = exchange.next_head();
    if (is_error_reply(head)) {
      const std::string body = exchange.body(head.size);
      exchange.finish();
      // A worker that ran out of memory is not trusted with another document.
      session.reusable = head.outcome != WorkerOutcome::kOutOfMemory;
      raise_error_reply(head, body);
    }
    return head;
  };

  WorkerReplyHead head = next_head();
  if (head.outcome != WorkerOutcome::kDocument) fail_broken_reply();
  pages.document(head.total);
  if (opened) opened(head.total);
  // The next command goes as soon as a page's head arrives: the worker, done with that page,
  // finds it waiting once the page is sent, and never waits for this side to take the page in.
  // A worker is given its next page only when it is done with one.
  const auto command = [&worker](std::optional<int> page) {
    // A worker that ended meanwhile: its reply (none) says why.
    (void)sys::send_all(worker.channel.get(),
                        page ? encode_page_command(*page) : encode_session_end());
  };
  std::optional<int> page = pages.next_page();
  command(page);
  while (page) {
    head = next_head();
    if (head.outcome != WorkerOutcome::kPage || head.page != *page) fail_broken_reply();
    const std::optional<int> next = pages.next_page();
    command(next);
    if (!pages.wants(*page)) {
      // Past a limit found meanwhile (by another worker's page): of no use, and never held.
      (void)exchange.body(head.size);
    } else {
      std::shared_ptr<const void> share = take_budget(head.size, stop);
      std::string body = exchange.body(head.size);
      if (head.type == kTextPage) {
        pages.text_page(*page, std::move(body), std::move(share));
      } else {
        pages.picture(*page, std::move(head.mime_type), std::move(body), std::move(share));
      }
    }
    page = next;
  }
  if (next_head().outcome != WorkerOutcome::kEnd) fail_broken_reply();
  exchange.finish();
  session.reusable = true;
}

service::DocumentPayload WorkerPool::read_pages(const std::string& file_path,
                                                std::string_view extension, PageRequest request,
                                                std::string_view client, std::stop_token cancel) {
  std::vector<PageSession> sessions(
      std::clamp<size_t>(settings_.workers_per_document, 1, static_cast<size_t>(request.pages)));
  sessions[0].turn = wait_turn(client, cancel);
  // Whatever happens to this document, workers are waiting for the next one afterwards.
  struct WarmUpAfter {
    WorkerPool& workers;
    ~WarmUpAfter() { workers.warm_up(); }
  } const warm_up_after{*this};

  PageCollector pages(request.pages, request.most_pictures, settings_.page_picture_bytes);
  std::stop_source stop;
  const std::stop_callback stop_with_request(cancel, [&stop] { stop.request_stop(); });
  FirstFailure failure;
  const auto serve = [&](PageSession& session, const std::function<void(int)>& opened) {
    try {
      read_page_session(file_path, extension, request.pages, pages, session, stop.get_token(),
                        opened);
    } catch (...) {
      failure.note(std::current_exception(), stop);
    }
  };
  {
    std::vector<std::jthread> helpers;
    // Once the first worker has opened the document, the turns free at once bring more workers
    // for its other pages (a document never waits for a second turn, so two documents can
    // never wait for each other's).
    const auto call_helpers = [&](int total) {
      const size_t wanted = static_cast<size_t>(std::min(request.pages, total));
      for (size_t i = 1; i < std::min(sessions.size(), wanted); ++i) {
        sessions[i].turn = try_extra_turn(client);
        if (!sessions[i].turn) break;
        helpers.emplace_back([&serve, &session = sessions[i]] {
          serve(session, nullptr);
          session.turn.reset();  // free for other documents as soon as this worker is done
        });
      }
    };
    serve(sessions[0], call_helpers);
  }

  for (PageSession& session : sessions) {
    if (!session.worker) continue;
    ++session.worker->documents;
    if (session.reusable) give_back(std::move(session.worker));
  }
  if (cancel.stop_requested()) give_up();
  failure.rethrow();
  return std::move(pages).payload(final_component(file_path));
}

}  // namespace docextract::intake
