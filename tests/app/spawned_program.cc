/*
 * Runs a program as a child process for tests, with its three standard streams on pipes. Two
 * reader threads collect stdout and stderr into strings, which a mutex guards together with the
 * count of open streams; each change wakes the waiting test. A test can then wait for a piece of
 * text or for the exit, send signals and close stdin, and the destructor kills a child that hasn't
 * been reaped. Small helpers find and probe local ports and build the child's environment.
 */
#include "spawned_program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace docextract::app::testing_support {

// The given environment is all the child gets: nothing is inherited unless the caller lists it,
// for example through environment_without.
SpawnedProgram::SpawnedProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the pipe's original descriptors out of the child; the copies made by dup2
  // below don't have the flag and stay open. Otherwise the child would hold the write end of its
  // own stdin and never see it end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  // posix_spawn returns the error number instead of setting errno, which is why the result goes to
  // strerror below.
  const int result =
      ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent then closes the child's ends. If it kept the write ends of stdout and stderr, the
  // readers would never see the end of a stream.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (result != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(result));
  }
  stdin_fd_ = in[1];
  // Reading starts at once and goes on in the background, so a talkative child doesn't block on a
  // full pipe while the test does something else.
  out_reader_ = std::thread([this, fd = out[0]] { read_into(fd, &out_); });
  err_reader_ = std::thread([this, fd = err[0]] { read_into(fd, &err_); });
}

SpawnedProgram::~SpawnedProgram() {
  close_stdin();
  // Once the child is reaped its number may belong to another process, so it must not be
  // signalled. The kill comes before the joins because the readers finish only when the streams
  // close.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void SpawnedProgram::read_into(int fd, std::string* sink) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    sink->append(buffer, static_cast<size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  // Counted down under the mutex and announced, so that a test waiting for text gives up when both
  // streams have ended and doesn't sit out its limit.
  --open_streams_;
  changed_.notify_all();
}

void SpawnedProgram::send_signal(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

void SpawnedProgram::write_stdin(const std::string& text) {
  if (stdin_fd_ >= 0) (void)!::write(stdin_fd_, text.data(), text.size());
}

void SpawnedProgram::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

bool SpawnedProgram::wait_for(const std::string* stream, const std::string& text,
                              std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The wait also ends when both streams close, so the text is searched for once more to tell
  // success from a child that ended without printing it. The search covers all output so far,
  // including what came before the call.
  return changed_.wait_for(lock, limit, [&] {
    return stream->find(text) != std::string::npos || open_streams_ == 0;
  }) && stream->find(text) != std::string::npos;
}

bool SpawnedProgram::wait_for_stdout(const std::string& text, std::chrono::milliseconds limit) {
  return wait_for(&out_, text, limit);
}

bool SpawnedProgram::wait_for_stderr(const std::string& text, std::chrono::milliseconds limit) {
  return wait_for(&err_, text, limit);
}

// Gives the exit code, or the negated signal number: exit 3 gives 3 and SIGKILL gives -9. Nothing
// is returned if the child still runs at the limit, and it is left running. A later call after the
// exit gives the same answer from the saved status.
std::optional<int> SpawnedProgram::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reaped_) {
    const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The streams end with the child (unless a grandchild keeps them open).
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return open_streams_ == 0; });
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return -WTERMSIG(status_);
}

std::string SpawnedProgram::out() const {
  // A reader may be appending at this moment, so the caller gets a copy made under the lock.
  std::lock_guard lock(mutex_);
  return out_;
}

std::string SpawnedProgram::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

bool port_answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose a free port, and getsockname reads back which one. The socket is
  // closed before returning so that the program under test can bind it.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::vector<std::string> environment_without(const std::vector<std::string>& drop,
                                             const std::vector<std::string>& add) {
  std::vector<std::string> result;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    // Whole names are compared, so dropping DISPLAY leaves WAYLAND_DISPLAY in place.
    const std::string name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& d : drop) dropped = dropped || d == name;
    if (!dropped) result.push_back(entry);
  }
  // Added entries aren't filtered, so naming a variable in both lists replaces its value.
  result.insert(result.end(), add.begin(), add.end());
  return result;
}

}  // namespace docextract::app::testing_support
