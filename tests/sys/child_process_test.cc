#include "sys/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/temp_dir.h"
#include "sys/fd.h"

namespace docextract::testing {
namespace {

using namespace std::chrono_literals;

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(ChildProcessTest, ReportsExitCodeAndSignal) {
  auto quick = sys::ChildProcess::spawn("/bin/sh", {"-c", "exit 4"});
  const auto status = quick.wait_for(30s);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->success());
  EXPECT_EQ(status->describe(), "код выхода 4");

  auto killed = sys::ChildProcess::spawn("/bin/sh", {"-c", "kill -9 $$"});
  const sys::ExitStatus signaled = killed.wait();
  EXPECT_TRUE(signaled.signaled);
  EXPECT_EQ(signaled.describe(), "остановлен сигналом 9");
}

TEST(ChildProcessTest, ThrowsTheReasonWhenTheProgramCannotStart) {
  try {
    sys::ChildProcess::spawn("/nonexistent/program", {});
    FAIL() << "spawn should throw";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
  }
}

// A child still running when its owner goes away is stopped instead of waited for; with its
// own group, what it started goes too, also after it exited by itself.
TEST(ChildProcessTest, NothingOutlivesTheOwner) {
  TempDir dir;
  const auto pid_file = dir / "helper.pid";
  sys::SpawnOptions grouped;
  grouped.own_process_group = true;
  {
    auto child = sys::ChildProcess::spawn(
        "/bin/sh", {"-c", "sleep 300 & echo $! > '" + pid_file.string() + "'; exit 0"}, grouped);
    ASSERT_TRUE(child.wait_for(30s));
  }
  const pid_t helper = std::stoi(read_file(pid_file));
  for (int i = 0; i < 200 && process_exists(helper); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_exists(helper)) << "the helper left in the group was not killed";

  for (bool own_group : {false, true}) {
    sys::SpawnOptions options;
    options.own_process_group = own_group;
    auto lingering = sys::ChildProcess::spawn("/bin/sleep", {"300"}, options);
    const pid_t pid = lingering.pid();
    EXPECT_EQ(lingering.wait_for(50ms), std::nullopt);
    const auto started = std::chrono::steady_clock::now();
    lingering.kill();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_FALSE(process_exists(pid));
  }
}

TEST(ChildProcessTest, PassesStreamsAndEnvironment) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  sys::Fd read_end(ends[0]), write_end(ends[1]);
  sys::SpawnOptions options;
  options.stdout_fd = write_end.get();
  options.environment = std::vector<std::string>{"GREETING=привет"};
  auto child =
      sys::ChildProcess::spawn("/bin/sh", {"-c", "printf %s \"$GREETING\"; printf x >&2"}, options);
  write_end.reset();
  std::string out;
  EXPECT_TRUE(sys::read_until_closed(read_end.get(), sys::Clock::now() + 30s, out, 1024));
  EXPECT_EQ(out, "привет");
  EXPECT_TRUE(child.wait().success());
}

TEST(ChildProcessTest, ReadingStopsAtTheDeadlineAndAtTheSizeLimit) {
  struct Case {
    const char* script;
    size_t max_bytes;
    std::chrono::milliseconds limit;
    bool complete;
  };
  const Case cases[] = {
      {"printf 12345", 5, 30s, true},
      {"printf 123456", 5, 30s, false},   // more than allowed
      {"sleep 300", 1024, 200ms, false},  // never closes in time
  };
  for (const Case& c : cases) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    sys::Fd read_end(ends[0]), write_end(ends[1]);
    sys::SpawnOptions options;
    options.stdout_fd = write_end.get();
    options.own_process_group = true;
    auto child = sys::ChildProcess::spawn("/bin/sh", {"-c", c.script}, options);
    write_end.reset();
    std::string out;
    EXPECT_EQ(sys::read_until_closed(read_end.get(), sys::Clock::now() + c.limit, out, c.max_bytes),
              c.complete)
        << c.script;
  }
}

}  // namespace
}  // namespace docextract::testing
