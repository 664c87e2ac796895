// A child process for tests, started with posix_spawn and an argument vector: its standard
// input is a pipe the test writes to, its output and error streams are collected by reader
// threads. The destructor kills a child that is still running and reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace docextract::app::testing_support {

class SpawnedProgram {
 public:
  // Throws std::runtime_error when the program cannot be started.
  SpawnedProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment);
  ~SpawnedProgram();
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  void write_stdin(const std::string& text);
  void close_stdin();
  // Sends `signal` to the child (while it has not been reaped).
  void send_signal(int signal);

  // Waits until the output (stdout) contains `text`; false on timeout or when the child ended.
  bool wait_for_stdout(const std::string& text, std::chrono::milliseconds limit);
  bool wait_for_stderr(const std::string& text, std::chrono::milliseconds limit);
  // Waits for the child to end; its exit code, or nothing on timeout (or a signal: -signal).
  std::optional<int> wait(std::chrono::milliseconds limit);

  std::string out() const;
  std::string err() const;
  pid_t pid() const { return pid_; }

 private:
  void read_into(int fd, std::string* sink);
  bool wait_for(const std::string* stream, const std::string& text,
                std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  int open_streams_ = 2;
  std::thread out_reader_, err_reader_;
};

// True when something accepts a TCP connection on 127.0.0.1:`port` right now.
bool port_answers(int port);
// A loopback port that nothing listens on right now.
int free_port();

// The current environment without the variables named in `drop`, plus `add` ("NAME=value").
std::vector<std::string> environment_without(const std::vector<std::string>& drop,
                                             const std::vector<std::string>& add = {});

}  // namespace docextract::app::testing_support
