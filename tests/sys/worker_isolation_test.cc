// The pieces that keep a child process that parses untrusted input in its box: no inherited
// descriptors, resource limits set from outside, the seccomp confinement, a channel that
// cannot raise SIGPIPE, and the clean-up of files a crashed run left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "support/temp_dir.h"
#include "sys/abandoned_files.h"
#include "sys/channel.h"
#include "sys/child_process.h"
#include "sys/fd.h"
#include "sys/private_file.h"
#include "sys/process_limits.h"
#include "sys/seccomp_confinement.h"

namespace docextract::testing {
namespace {

using namespace std::chrono_literals;

TEST(WorkerIsolationTest, AChildInheritsOnlyItsStandardStreams) {
  // A descriptor without close-on-exec, as a library might leave one.
  sys::Fd leaked(::fcntl(sys::Fd(::open("/dev/null", O_RDONLY)).get(), F_DUPFD, 50));
  ASSERT_TRUE(leaked);
  const std::string fd = std::to_string(leaked.get());
  auto child = sys::ChildProcess::spawn("/bin/sh", {"-c", "test -e /proc/$$/fd/" + fd});
  const auto status = child.wait_for(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1) << "descriptor " << fd << " reached the child";
}

TEST(WorkerIsolationTest, LimitsAreSetOnARunningChild) {
  sys::SpawnOptions options;
  options.own_process_group = true;
  auto child = sys::ChildProcess::spawn("/bin/sleep", {"300"}, options);
  sys::ProcessLimits limits;
  limits.address_space_bytes = uint64_t{1} << 30;
  limits.cpu_seconds = 60;
  limits.cpu_seconds_hard = 120;
  ASSERT_EQ(sys::limit_process(child.pid(), limits), 0);
  rlimit address_space{}, cpu{}, core{};
  ASSERT_EQ(::prlimit(child.pid(), RLIMIT_AS, nullptr, &address_space), 0);
  ASSERT_EQ(::prlimit(child.pid(), RLIMIT_CPU, nullptr, &cpu), 0);
  ASSERT_EQ(::prlimit(child.pid(), RLIMIT_CORE, nullptr, &core), 0);
  EXPECT_EQ(address_space.rlim_cur, rlim_t{1} << 30);
  EXPECT_EQ(address_space.rlim_max, rlim_t{1} << 30);
  EXPECT_EQ(cpu.rlim_cur, 60u);
  EXPECT_EQ(cpu.rlim_max, 120u);
  EXPECT_EQ(core.rlim_max, 0u);
}

TEST(WorkerIsolationTest, EachTaskGetsTheSameAllowanceOfProcessorTime) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_CPU, &saved), 0);
  ASSERT_EQ(sys::allow_cpu_seconds_from_now(60), 0);
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_CPU, &now), 0);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
  EXPECT_GE(now.rlim_cur, used + 60);
  EXPECT_LE(now.rlim_cur, used + 62);
  ASSERT_EQ(::setrlimit(RLIMIT_CPU, &saved), 0);
}

// Runs `body` in a forked child (this test process has a single thread here) and returns its
// exit status.
template <typename Body>
int in_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

int try_network_and_exec() {
  const int inet = ::socket(AF_INET, SOCK_STREAM, 0);
  if (inet >= 0 || errno != EACCES) return 1;
  const int inet6 = ::socket(AF_INET6, SOCK_DGRAM, 0);
  if (inet6 >= 0 || errno != EACCES) return 2;
  const int local = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (local < 0) return 3;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  ::execv("/bin/true", argv);
  return errno == EPERM ? 10 : 4;  // 10: exec refused
}

TEST(WorkerIsolationTest, AConfinedProcessHasNoNetworkAndStartsNoPrograms) {
  EXPECT_EQ(in_child([] {
              if (sys::confine_this_process({.allow_exec = false}) != 0) return 5;
              return try_network_and_exec();
            }),
            10);
  // Allowed to start programs: /bin/true replaces the child and exits with 0.
  EXPECT_EQ(in_child([] {
              if (sys::confine_this_process({.allow_exec = true}) != 0) return 5;
              return try_network_and_exec();
            }),
            0);
}

TEST(WorkerIsolationTest, SendingToAPeerThatIsGoneFailsWithoutASignal) {
  sys::SocketPair pair = sys::socket_pair();
  pair.second.reset();
  EXPECT_EQ(sys::send_all(pair.first.get(), "hello"), EPIPE);
}

TEST(WorkerIsolationTest, ReadingAFramedReplyHonoursLimitsAndTheDeadline) {
  sys::SocketPair pair = sys::socket_pair();
  ASSERT_EQ(sys::send_all(pair.second.get(), "head\nbody-and-more"), 0);
  sys::DeadlineReader reader(pair.first.get(), sys::Clock::now() + 30s);
  std::string line, body;
  EXPECT_EQ(reader.read_line(line, 16), sys::ReadStatus::kOk);
  EXPECT_EQ(line, "head");
  EXPECT_EQ(reader.read_exactly(body, 4), sys::ReadStatus::kOk);
  EXPECT_EQ(body, "body");
  EXPECT_EQ(reader.read_line(line, 4), sys::ReadStatus::kTooLong);

  sys::DeadlineReader waiting(pair.first.get(), sys::Clock::now() + 100ms);
  EXPECT_EQ(waiting.read_exactly(body, 1), sys::ReadStatus::kTimedOut);
  pair.second.reset();
  EXPECT_EQ(waiting.read_line(line, 16), sys::ReadStatus::kTimedOut);
  sys::DeadlineReader closed(pair.first.get(), sys::Clock::now() + 30s);
  EXPECT_EQ(closed.read_line(line, 16), sys::ReadStatus::kClosed);
}

// Files nobody holds go; a held one (here by this process, through another open file) stays,
// and so do folders and whatever a link points at.
TEST(WorkerIsolationTest, CleanUpRemovesOnlyFilesNobodyHolds) {
  TempDir dir;
  TempDir outside;
  const auto abandoned = dir.write("0123_scan.pdf", "passport");
  const auto abandoned_page = dir.write("4567.png", "page");
  sys::HeldFile held;
  ASSERT_EQ(held.create(dir / "89ab_live.pdf", 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  const auto target = outside.write("keep.txt", "keep");
  std::filesystem::create_symlink(target, dir / "link.txt");

  EXPECT_EQ(sys::remove_unheld_files(dir.path()), 2u);
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_FALSE(std::filesystem::exists(abandoned_page));
  EXPECT_TRUE(std::filesystem::exists(held.path()));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(sys::remove_unheld_files(dir / "missing"), 0u);
}

}  // namespace
}  // namespace docextract::testing
