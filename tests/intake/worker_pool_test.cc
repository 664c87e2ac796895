// Documents read by document workers: the real program as built (the same payloads and errors
// as reading them in this process), and a stand-in that fails in each way a worker can.
#include "intake/worker_pool.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "intake/document_reader.h"
#include "intake/extension.h"
#include "intake/intake_error.h"
#include "service/server_busy.h"
#include "support/child_processes.h"
#include "support/minimal_pdf.h"
#include "support/temp_dir.h"
#include "sys/process_limits.h"

namespace docextract {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

constexpr char kProgram[] = DOCEXTRACT_BINARY_DIR "/docextract";
constexpr char kFailurePrefix[] = "Документ слишком большой или повреждён: ";

// How reading a document ended: its payload, or the kind and message of its error.
struct Outcome {
  service::DocumentPayload payload;
  std::string error_kind;  // "", "intake" or "other"
  std::string message;
};

template <typename Read>
Outcome outcome_of(Read read) {
  Outcome outcome;
  try {
    outcome.payload = read();
  } catch (const intake::IntakeError& error) {
    outcome.error_kind = "intake";
    outcome.message = error.what();
  } catch (const std::exception& error) {
    outcome.error_kind = "other";
    outcome.message = error.what();
  }
  return outcome;
}

void expect_page_reading_complete(const service::PageReading& pages, int count) {
  EXPECT_EQ(pages.read, count);
  EXPECT_EQ(pages.total, count);
  EXPECT_EQ(static_cast<int>(pages.stop), static_cast<int>(service::PageStop::kNone));
}

void expect_same(const Outcome& worker, const Outcome& here, const std::string& name) {
  EXPECT_EQ(worker.error_kind, here.error_kind) << name;
  EXPECT_EQ(worker.message, here.message) << name;
  EXPECT_EQ(worker.payload.type, here.payload.type) << name;
  EXPECT_EQ(worker.payload.data, here.payload.data) << name;
  EXPECT_EQ(worker.payload.file_name, here.payload.file_name) << name;
  EXPECT_EQ(worker.payload.mime_type, here.payload.mime_type) << name;
  EXPECT_EQ(worker.payload.image.path, "") << name;
  EXPECT_TRUE(worker.payload.image.bytes == here.payload.image.bytes) << name;
}

// Every parsed kind, read by the real program, comes back exactly as reading it here gives it:
// payloads, intake errors and the system's own errors alike.
TEST(WorkerPoolTest, TheProgramReadsEveryKindAsThisProcessWould) {
  TempDir dir;
  const std::vector<std::filesystem::path> documents = {
      dir.write("text.pdf", testing::make_pdf({testing::text_page("INN 7701234567")})),
      dir.write("scan.PDF", testing::make_pdf({testing::drawing_page(200, 100)})),
      dir.write("broken.pdf", "%PDF-1.4 not really"),
      dir.write("note.txt", "\n  Реквизиты: ИНН 7701234567 \r\n"),
      dir.write("cp1251.txt", "\xd0\xe5\xea\xe2\xe8\xe7\xe8\xf2\xfb"),
      dir.write("blank.txt", " \n"),
      dir / "gone.txt",
      dir.write("page.htm", "<p>Счёт № 15</p><script>x()</script>"),
      testing::fixture("intake/invoice_ru.docx"),
      dir.write("empty.docx", "PK not a zip"),
      testing::fixture("intake/invoice_ru.rtf"),
      testing::fixture("intake/invoice_ru.doc"),
  };
  intake::WorkerPool workers({.program = kProgram});
  for (const auto& document : documents) {
    const std::string path = document.string();
    const std::string extension = intake::file_extension_lower(path);
    const Outcome worker = outcome_of([&] { return workers.read(path, extension); });
    const Outcome here = outcome_of([&] { return intake::read_parsed_document(path, extension); });
    expect_same(worker, here, document.filename().string());
  }
}

struct FailureCase {
  const char* document;
  std::string message;
};

// Whatever a worker does wrong becomes an intake error that names the reason, and the next
// document is read by a fresh worker.
TEST(WorkerPoolTest, AFailingWorkerBecomesAnIntakeErrorWithItsReason) {
  std::vector<FailureCase> cases = {
      {"crash.txt", "программа чтения документа аварийно завершилась (сигнал 11)"},
      {"garbage.txt", "программа чтения документа вернула неверный ответ"},
      {"oversized.txt", "программа чтения документа вернула неверный ответ"},
      {"silent-exit.txt", "программа чтения документа завершилась, не ответив (код выхода 3)"},
      {"hang.txt", "обработка заняла больше 1 с"},
  };
  // Under AddressSanitizer no address-space limit is set (see worker_pool.cc).
  if (!sys::kAddressSanitizerBuild) {
    cases.push_back({"hog.txt", "не хватило памяти (допускается не более 1024 МБ)"});
  }
  TempDir dir;
  intake::WorkerPool workers({.program = DOCEXTRACT_WORKER_STAND_IN, .wall_limit = 1s});
  for (const FailureCase& c : cases) {
    const Outcome failed =
        outcome_of([&] { return workers.read(dir.write(c.document, "").string(), ".txt"); });
    EXPECT_EQ(failed.error_kind, "intake") << c.document;
    EXPECT_EQ(failed.message, kFailurePrefix + c.message) << c.document;
    const Outcome next =
        outcome_of([&] { return workers.read(dir.write("pid.txt", "").string(), ".txt"); });
    EXPECT_EQ(next.error_kind, "") << c.document << ": " << next.message;
  }
}

TEST(WorkerPoolTest, AWorkerOverItsProcessorTimeIsStopped) {
  TempDir dir;
  intake::WorkerPool workers({.program = DOCEXTRACT_WORKER_STAND_IN, .wall_limit = 120s});
  const Outcome failed =
      outcome_of([&] { return workers.read(dir.write("spin.txt", "").string(), ".txt"); });
  EXPECT_EQ(failed.message,
            std::string(kFailurePrefix) + "обработка заняла больше 60 с процессорного времени");
}

// Started workers serve one document after another, and are replaced after the set number.
TEST(WorkerPoolTest, AWorkerServesSeveralDocumentsThenMakesWayForAFreshOne) {
  TempDir dir;
  const std::string path = dir.write("pid.txt", "").string();
  intake::WorkerPool workers(
      {.program = DOCEXTRACT_WORKER_STAND_IN, .warm_workers = 1, .documents_per_worker = 2});
  std::vector<std::string> pids;
  for (int i = 0; i < 5; ++i) pids.push_back(workers.read(path, ".txt").data);
  EXPECT_EQ(pids[0], pids[1]);
  EXPECT_NE(pids[1], pids[2]);
  EXPECT_EQ(pids[2], pids[3]);
  EXPECT_NE(pids[3], pids[4]);
}

// Many callers at once all get their documents (the number read at the same time is bounded).
TEST(WorkerPoolTest, ManyCallersAtOnceAllGetTheirDocuments) {
  TempDir dir;
  const std::string path = dir.write("n.txt", "номер").string();
  intake::WorkerPool workers({.program = kProgram});
  std::vector<std::string> texts(10);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < texts.size(); ++i) {
    callers.emplace_back([&, i] { texts[i] = workers.read(path, ".txt").data; });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), std::set<std::string>{"номер"});
}

// Workers started for a burst of documents stay for the next burst instead of each
// document beyond the warm ones paying for a fresh start.
TEST(WorkerPoolTest, WorkersStartedForABurstServeTheNextBurst) {
  TempDir dir;
  const std::string path = dir.write("slow-pid.txt", "").string();
  intake::WorkerPool workers({.program = DOCEXTRACT_WORKER_STAND_IN, .warm_workers = 1});
  const auto burst = [&] {
    std::vector<std::string> pids(intake::kDocumentsReadAtOnce);
    std::vector<std::thread> callers;
    for (size_t i = 0; i < pids.size(); ++i) {
      callers.emplace_back([&, i] { pids[i] = workers.read(path, ".txt").data; });
    }
    for (auto& caller : callers) caller.join();
    return std::set<std::string>(pids.begin(), pids.end());
  };
  const std::set<std::string> first = burst();
  const std::set<std::string> second = burst();
  for (const std::string& pid : second) EXPECT_TRUE(first.contains(pid)) << pid;
}

// A text comes back cut to what a model receives, with the length of the whole.
TEST(WorkerPoolTest, TextIsCutToWhatTheModelReceives) {
  TempDir dir;
  std::string text;
  for (size_t i = 0; i < service::kMaxDocumentChars + 10'000; ++i) text += i % 2 ? "ж" : "x";
  intake::WorkerPool workers({.program = kProgram});
  const service::DocumentPayload payload =
      workers.read(dir.write("long.txt", text).string(), ".txt");
  EXPECT_EQ(payload.text_chars, service::kMaxDocumentChars + 10'000);
  EXPECT_EQ(payload.data, text.substr(0, service::kMaxDocumentChars / 2 * 3));
}

// One client's documents take at most half of the turns: another client's document is read
// while the first client's are still waiting for theirs.
TEST(WorkerPoolTest, OneClientGetsAFairShareOfTheTurns) {
  TempDir dir;
  const std::string slow = dir.write("slower-pid.txt", "").string();
  const std::string quick = dir.write("pid.txt", "").string();
  intake::WorkerPool workers({.program = DOCEXTRACT_WORKER_STAND_IN});
  workers.warm_up();
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> slow_done(intake::kDocumentsReadAtOnce);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < slow_done.size(); ++i) {
    callers.emplace_back([&, i] {
      workers.read(slow, ".txt", "203.0.113.1");
      slow_done[i] = Clock::now();
    });
  }
  std::this_thread::sleep_for(300ms);
  workers.read(quick, ".txt", "203.0.113.2");
  const Clock::time_point quick_done = Clock::now();
  for (auto& caller : callers) caller.join();
  // Two of the first client's documents ran at once, then the other two: the other client's
  // one was read before the second pair.
  EXPECT_LT(quick_done, *std::max_element(slow_done.begin(), slow_done.end()));
  const auto [first, last] = std::minmax_element(slow_done.begin(), slow_done.end());
  EXPECT_GT(*last - *first, 2s) << "the first client never held more than half of the turns";
}

// A cancelled request stops its reading wherever it is: the documents waiting for a turn never
// start, the workers reading hang-ups are stopped at once (long before their time limit), and
// no worker is left behind.
TEST(WorkerPoolTest, CancellingStopsQueuedAndRunningReadings) {
  TempDir dir;
  const std::string hang = dir.write("hang.txt", "").string();
  intake::WorkerPool workers({.program = DOCEXTRACT_WORKER_STAND_IN, .wall_limit = 600s});
  std::stop_source stop;
  constexpr size_t kReadings = intake::kDocumentsReadAtOnceForOneClient + 2;  // two wait
  std::vector<Outcome> outcomes(kReadings);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < kReadings; ++i) {
    callers.emplace_back([&, i] {
      outcomes[i] =
          outcome_of([&] { return workers.read(hang, ".txt", "203.0.113.1", stop.get_token()); });
    });
  }
  std::this_thread::sleep_for(500ms);
  const auto cancelled_at = std::chrono::steady_clock::now();
  stop.request_stop();
  for (auto& caller : callers) caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 60s);
  for (const Outcome& outcome : outcomes) {
    EXPECT_EQ(outcome.error_kind, "intake");
    EXPECT_EQ(outcome.message, intake::kReadingCancelledMessage);
  }
  // A request cancelled before its reading begins does not start one.
  const Outcome late = outcome_of([&] { return workers.read(hang, ".txt", "", stop.get_token()); });
  EXPECT_EQ(late.message, intake::kReadingCancelledMessage);
  EXPECT_LE(testing::children_of_this_process().size(), intake::kDocumentsReadAtOnce)
      << "only workers waiting for the next document remain";
}

// A waiting worker that died is replaced by a fresh one, even when the other waiting one died
// too.
TEST(WorkerPoolTest, DeadWaitingWorkersAreReplacedByAFreshOne) {
  TempDir dir;
  intake::WorkerPool workers({.program = DOCEXTRACT_WORKER_STAND_IN, .warm_workers = 2});
  workers.warm_up();
  const std::vector<pid_t> waiting = testing::children_of_this_process();
  ASSERT_EQ(waiting.size(), 2u);
  for (const pid_t pid : waiting) ::kill(pid, SIGKILL);
  std::this_thread::sleep_for(200ms);  // their ends of the channels are closed
  const Outcome read =
      outcome_of([&] { return workers.read(dir.write("pid.txt", "").string(), ".txt"); });
  EXPECT_EQ(read.error_kind, "") << read.message;
}

// The bytes of documents held at once stay within the budget: a picture that does not fit
// waits for room, then is refused as busy; one larger than the whole budget is too large.
TEST(WorkerPoolTest, PicturesHeldAtOnceStayWithinTheBudget) {
  TempDir dir;
  intake::WorkerPool workers({.program = DOCEXTRACT_WORKER_STAND_IN,
                              .payload_budget_bytes = size_t{12} << 20,
                              .payload_budget_wait = 300ms});
  const std::string eight = dir.write("picture-8.tif", "").string();
  std::optional<service::DocumentPayload> held = workers.read(eight, ".txt");
  EXPECT_EQ(held->image.bytes.size(), size_t{8} << 20);
  try {
    workers.read(eight, ".txt");
    ADD_FAILURE() << "a second picture was taken in beyond the budget";
  } catch (const service::ServerBusy& busy) {
    EXPECT_NE(std::string(busy.what()).find("Сервер занят другими документами"), std::string::npos)
        << busy.what();
  }
  held.reset();  // its share goes back
  EXPECT_EQ(workers.read(eight, ".txt").image.bytes.size(), size_t{8} << 20);
  const Outcome huge =
      outcome_of([&] { return workers.read(dir.write("picture-16.tif", "").string(), ".txt"); });
  EXPECT_EQ(huge.error_kind, "intake");
  EXPECT_NE(huge.message.find("допускается не более 12 МБ"), std::string::npos) << huge.message;
}

// The pages of a document go to whichever worker is free: while one worker is held by a page
// (answered only once every other page has been read), the other reads all the rest, and the
// pages come in page order however they finished.
TEST(WorkerPoolTest, ASlowPageHoldsOnlyItsOwnWorkerAndThePagesStayInOrder) {
  TempDir dir;
  intake::WorkerPool workers({.program = DOCEXTRACT_WORKER_STAND_IN, .wall_limit = 600s});
  const service::DocumentPayload payload =
      workers.read_pages(dir.write("6-last-1.pdf", "").string(), ".pdf", {6});
  ASSERT_EQ(payload.parts.size(), 12u);
  std::set<std::string> readers_of_the_rest;
  std::string reader_of_the_first;
  for (int page = 1; page <= 6; ++page) {
    EXPECT_EQ(payload.parts[2 * page - 2].text, service::page_heading(page));
    const std::string& bytes = payload.parts[2 * page - 1].image.bytes;
    const std::string named = "page " + std::to_string(page) + " by ";
    ASSERT_EQ(bytes.rfind(named, 0), 0u) << bytes;
    const std::string reader = bytes.substr(named.size());
    if (page == 1) {
      reader_of_the_first = reader;
    } else {
      readers_of_the_rest.insert(reader);
    }
  }
  EXPECT_EQ(reader_of_the_first.find("waited out"), std::string::npos)
      << "the other pages were left to the worker held by the first";
  EXPECT_EQ(readers_of_the_rest.size(), 1u);
  EXPECT_FALSE(readers_of_the_rest.contains(reader_of_the_first));
  expect_page_reading_complete(payload.pages, 6);
}

// A worker that dies in the middle of a document fails it with the reason, the other worker is
// stopped at once (its held page never answered), and the workers read the next document.
TEST(WorkerPoolTest, AWorkerDyingMidDocumentFailsItAndStopsTheOther) {
  TempDir dir;
  intake::WorkerPool workers({.program = DOCEXTRACT_WORKER_STAND_IN, .wall_limit = 600s});
  const Outcome failed = outcome_of([&] {
    return workers.read_pages(dir.write("6-last-1-crash-4.pdf", "").string(), ".pdf", {6});
  });
  EXPECT_EQ(failed.error_kind, "intake");
  EXPECT_EQ(failed.message, std::string(kFailurePrefix) +
                                "программа чтения документа аварийно завершилась (сигнал " +
                                std::to_string(SIGSEGV) + ")");
  EXPECT_TRUE(std::filesystem::exists(dir / "read-3"));
  EXPECT_FALSE(std::filesystem::exists(dir / "read-1")) << "the held page was answered";
  EXPECT_LE(testing::children_of_this_process().size(), intake::kDocumentsReadAtOnce)
      << "only workers waiting for the next document remain";

  TempDir next;
  const service::DocumentPayload read =
      workers.read_pages(next.write("3.pdf", "").string(), ".pdf", {3});
  EXPECT_EQ(read.parts.size(), 6u);
  expect_page_reading_complete(read.pages, 3);
}

TEST(WorkerPoolTest, AProgramThatCannotStartIsReported) {
  TempDir dir;
  intake::WorkerPool workers({.program = dir / "no-such-program"});
  const Outcome failed =
      outcome_of([&] { return workers.read(dir.write("a.txt", "a").string(), ".txt"); });
  EXPECT_EQ(failed.error_kind, "intake");
  EXPECT_EQ(failed.message.rfind(kFailurePrefix, 0), 0u) << failed.message;
}

}  // namespace
}  // namespace docextract
