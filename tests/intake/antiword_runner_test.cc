#include "intake/antiword_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "intake/intake_error.h"
#include "intake/rich_text.h"
#include "support/temp_dir.h"

namespace docextract::intake {
namespace {

using docextract::testing::TempDir;
using namespace std::chrono_literals;

// A shell script that stands in for the converter.
std::string write_script(const TempDir& dir, const char* name, const std::string& body) {
  const auto path = dir.write(name, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// Gone, or a zombie waiting for a reaper that is not ours.
bool is_finished(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  stat >> pid_field >> name >> state;
  return state == "Z";
}

TEST(DocPayload, RussianDocumentThroughAntiword) {
  const service::DocumentPayload payload =
      doc_payload(docextract::testing::fixture("intake/invoice_ru.doc"));
  EXPECT_EQ(payload.type, "text");
  EXPECT_EQ(payload.mime_type, "text/plain");
  EXPECT_EQ(payload.file_name, "invoice_ru.doc");
  for (const char* expected :
       {"\nСчёт на оплату № 42 от 15 марта 2024 г.\n", "Поставщик: ООО «Ромашка», ИНН 7701234567",
        "|Бумага офисная", "Итого: 1 250,00 руб."}) {
    EXPECT_NE(payload.data.find(expected), std::string::npos) << expected << "\nin:\n"
                                                              << payload.data;
  }
  EXPECT_EQ(payload.data.find('\r'), std::string::npos);
}

TEST(DocPayload, FilesAntiwordRefusesAreNotReadableWordDocuments) {
  TempDir dir;
  const auto not_a_doc = dir.write("letter.doc", "просто текст, а не документ Word");
  for (const auto& path : {not_a_doc, dir / "missing.doc"}) {
    try {
      doc_payload(path.string());
      ADD_FAILURE() << "no error for " << path;
    } catch (const intake::IntakeError& error) {
      EXPECT_STREQ(error.what(),
                   "Файл .doc не удалось прочитать: это не документ Word 97–2003 или он "
                   "повреждён. Откройте его в Word и сохраните как .docx или .pdf");
    }
  }
}

TEST(RunDocConverter, MissingProgramIsUnavailable) {
  TempDir empty_folder;
  const std::string doc = docextract::testing::fixture("intake/invoice_ru.doc").string();
  EXPECT_EQ(run_doc_converter(doc, {"antiword", empty_folder.path().string(), 5s}).outcome,
            DocOutcome::kUnavailable);
  EXPECT_EQ(run_doc_converter(doc, {(empty_folder / "antiword").string(), "", 5s}).outcome,
            DocOutcome::kUnavailable);
  // A wrapper that cannot run the program behind it says so with status 127 or 126.
  for (const char* status : {"126", "127"}) {
    const std::string wrapper =
        write_script(empty_folder, "wrapper", std::string("exit ") + status);
    EXPECT_EQ(run_doc_converter(doc, {wrapper, "/usr/bin:/bin", 5s}).outcome,
              DocOutcome::kUnavailable);
  }
  // The same document converts when the folder that holds antiword is searched.
  EXPECT_EQ(
      run_doc_converter(doc, {"antiword", empty_folder.path().string() + ":/usr/bin", 20s}).outcome,
      DocOutcome::kConverted);
}

TEST(RunDocConverter, ChildGetsOneArgumentAUtf8LocaleAndHome) {
  TempDir dir;
  const std::string program =
      write_script(dir, "fake-antiword",
                   "printf '%s|%s|%s|%s|%s\\r\\n' \"$#\" \"$1\" \"$LANG\" \"$LC_ALL\" \"$HOME\"\n"
                   "printf 'второй\\rтретий\\n' ; echo 'в stderr' >&2\n");
  const DocConversion out = run_doc_converter("-имя файла.doc", {program, "/usr/bin:/bin", 5s});
  ASSERT_EQ(out.outcome, DocOutcome::kConverted);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(out.text,
            "1|./-имя файла.doc|C.UTF-8|C.UTF-8|" + std::string(home) + "\nвторой\nтретий\n");
}

TEST(RunDocConverter, NonZeroExitOrASignalIsARefusal) {
  TempDir dir;
  for (const char* body : {"echo partial output\nexit 3\n", "echo partial\nkill -SEGV $$\n"}) {
    const std::string program = write_script(dir, "failing", body);
    EXPECT_EQ(run_doc_converter("a.doc", {program, "/usr/bin:/bin", 5s}).outcome,
              DocOutcome::kRefused)
        << body;
  }
}

TEST(RunDocConverter, SlowChildAndItsHelpersAreKilledAtTheLimit) {
  TempDir dir;
  const std::string pids = (dir / "pids").string();
  // Holds the output pipe open through a helper, then never finishes.
  const std::string program =
      write_script(dir, "slow", "sleep 60 &\necho $$ $! > '" + pids + "'\necho started\nwait\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_doc_converter("a.doc", {program, "/usr/bin:/bin", 1s}).outcome,
            DocOutcome::kTimedOut);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 10s);  // far from the 60 s the child would take; room for a loaded machine
  std::ifstream in(pids);
  pid_t shell = 0, helper = 0;
  ASSERT_TRUE(in >> shell >> helper);
  EXPECT_TRUE(is_finished(shell));
  for (int i = 0; i < 1000 && !is_finished(helper); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(is_finished(helper));
}

TEST(RunDocConverter, ChildThatClosesItsOutputButLingersIsKilledToo) {
  TempDir dir;
  const std::string program = write_script(dir, "lingering", "exec >&- ; sleep 60\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_doc_converter("a.doc", {program, "/usr/bin:/bin", 300ms}).outcome,
            DocOutcome::kTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace docextract::intake
