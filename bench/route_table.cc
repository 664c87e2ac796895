// The route figures of the program as users run it: the built program started as its own
// process (in a temporary copy of its folder, so that it reads the settings written there),
// a model provider on loopback that answers at once (or after a delay), and a client that
// opens a new connection per request, as most API clients do. Prints one table:
//
//   route_table <program> <fixtures folder> [requests=20] [big_requests=10] [clients=64]
//
// The fixtures folder holds the files that bench/route_table.sh makes: jpeg_20m.jpg,
// png_100k.png, pdf_text_3p.pdf, pdf_scan_1p.pdf, text.txt. The program takes the fixed port
// 5000: run it alone.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"
#include "raw_http_client.h"
#include "support/temp_dir.h"
#include "sys/child_process.h"
#include "sys/fd.h"
#include "text/json.h"

namespace docextract {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kApiPort = 5000;
constexpr milliseconds kRequestLimit{120'000};
constexpr milliseconds kStartLimit{20'000};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The company card a real model would answer with.
std::string company_reply() {
  const Json data = {{"company_name", "ПАО Сбербанк"},
                     {"inn", "7707083893"},
                     {"kpp", "773601001"},
                     {"ogrn", "1027700132195"},
                     {"address", "117997, г. Москва, ул. Вавилова, д. 19"},
                     {"phone", "+7 495 500-55-50"},
                     {"email", ""},
                     {"director", "Греф Герман Оскарович"},
                     {"accountant", ""},
                     {"bank_name", "ПАО Сбербанк"},
                     {"bik", "044525225"},
                     {"corr_account", "30101810400000000225"},
                     {"settlement_account", ""}};
  const Json reply = {
      {"id", "chatcmpl-bench"},
      {"object", "chat.completion"},
      {"model", "gpt-4o"},
      {"choices", Json::array({{{"index", 0},
                                {"message", {{"role", "assistant"}, {"content", data.dump()}}},
                                {"finish_reason", "stop"}}})}};
  return reply.dump();
}

// Chat Completions on loopback, a thread per connection, keep-alive: reads each request
// (counting its body, not keeping it), waits the current delay and answers.
class Provider {
 public:
  Provider() : reply_(company_reply()) {}
  std::string url() const { return listener_.url(); }
  void set_delay(milliseconds delay) { delay_ms_ = static_cast<int>(delay.count()); }
  // The latest arrival of a request, in milliseconds of the steady clock.
  double last_arrival_ms() const { return last_arrival_ms_; }

 private:
  // One request: false when the connection ended instead.
  bool read_request(int client, std::string& pending) {
    char buffer[65536];
    size_t end = std::string::npos;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      pending.append(buffer, static_cast<size_t>(n));
    }
    const std::string length = testing::header_of(pending.substr(0, end + 4), "Content-Length");
    size_t body = length.empty() ? 0 : std::stoul(length);
    const size_t have = pending.size() - end - 4;
    if (have >= body) {
      pending.erase(0, end + 4 + body);
      return true;
    }
    body -= have;
    pending.clear();
    while (body > 0) {
      const ssize_t n = ::recv(client, buffer, std::min(sizeof buffer, body), 0);
      if (n <= 0) return false;
      body -= static_cast<size_t>(n);
    }
    return true;
  }

  void serve(int client) {
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    while (!listener_.stopping() && read_request(client, pending)) {
      last_arrival_ms_ =
          std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
      std::this_thread::sleep_for(milliseconds(delay_ms_.load()));
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(reply_.size()) + "\r\n\r\n" + reply_;
      if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  const std::string reply_;
  std::atomic<int> delay_ms_{0};
  std::atomic<double> last_arrival_ms_{0};
  LoopbackListener listener_{[this](int client) { serve(client); }};  // last: first to stop
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return content.str();
}

long status_kb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

// One extraction of `file` (already framed as a multipart body); true on a 200 reply whose
// "success" is true.
bool extract(const std::string& request) {
  testing::RawConnection client(kApiPort);
  if (!client.connected() || !client.send(request)) return false;
  const std::string reply = client.read_reply(kRequestLimit);
  return testing::status_of(reply) == 200 &&
         testing::body_of(reply).find("\"success\":true") != std::string::npos;
}

std::string framed(const std::filesystem::path& file) {
  const std::string body = testing::multipart_body(file.filename().string(), read_file(file));
  return testing::multipart_head("/api/extract_company", static_cast<long long>(body.size())) +
         body;
}

struct Latency {
  double median = 0;
  int ok = 0;
  int sent = 0;
};

Latency sequential(const std::filesystem::path& file, int requests) {
  const std::string request = framed(file);
  for (int i = 0; i < 2; ++i) extract(request);  // warm-up
  std::vector<double> times;
  Latency result;
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    if (extract(request)) ++result.ok;
    times.push_back(ms_since(start));
  }
  result.sent = requests;
  std::sort(times.begin(), times.end());
  result.median = times.empty() ? 0 : times[times.size() / 2];
  return result;
}

void run(const std::filesystem::path& program, const std::filesystem::path& fixtures, int requests,
         int big_requests, int clients) {
  Provider provider;
  testing::TempDir base;
  const std::filesystem::path copy = base.path() / "docextract";
  std::filesystem::copy_file(program, copy);
  if (std::filesystem::exists(program.parent_path() / "web")) {
    std::filesystem::create_directory_symlink(program.parent_path() / "web", base.path() / "web");
  }
  testing::write_file(base.path() / "ai_settings.json",
                      Json{{"ai_provider", "openai"},
                           {"ai_endpoint", provider.url() + "/v1"},
                           {"ai_api_key", "bench-key"}}
                          .dump());

  // Standard input stays open (the program waits on it) until the end; no browser on PATH.
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  sys::Fd keep_open(input[1]);
  sys::Fd child_input(input[0]);
  sys::SpawnOptions options;
  options.stdin_fd = child_input.get();
  options.stdout_fd = sys::kNullStream;
  options.environment =
      std::vector<std::string>{"PATH=/nonexistent", "HOME=" + base.path().string()};
  const auto spawned = Clock::now();
  sys::ChildProcess app = sys::ChildProcess::spawn(copy, {}, options);
  child_input.reset();
  while (!testing::RawConnection(kApiPort).connected()) {
    if (Clock::now() - spawned > kStartLimit) throw std::runtime_error("program did not start");
    std::this_thread::sleep_for(milliseconds(5));
  }
  const double start_ms = ms_since(spawned);
  const long start_rss = status_kb(app.pid(), "VmRSS:");

  std::printf("| figure | docextract |\n|---|---|\n");
  std::printf("| start to port open | %.0f ms, %ld MB |\n", start_ms, start_rss / 1024);
  const Latency jpeg = sequential(fixtures / "jpeg_20m.jpg", big_requests);
  std::printf("| 20 MB JPEG, median | %.0f ms (%d/%d) |\n", jpeg.median, jpeg.ok, jpeg.sent);
  std::printf("| peak RSS after 20 MB JPEGs | %ld MB |\n", status_kb(app.pid(), "VmHWM:") / 1024);
  const std::pair<const char*, const char*> small[] = {{"pdf_scan_1p.pdf", "1-page scanned PDF"},
                                                       {"pdf_text_3p.pdf", "3-page text PDF"},
                                                       {"png_100k.png", "100 KB PNG"},
                                                       {"text.txt", "1 KB TXT"}};
  for (const auto& [name, figure] : small) {
    const Latency latency = sequential(fixtures / name, requests);
    std::printf("| %s, median | %.1f ms (%d/%d) |\n", figure, latency.median, latency.ok,
                latency.sent);
  }

  provider.set_delay(milliseconds(2000));
  const std::string request = framed(fixtures / "png_100k.png");
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  const auto burst = Clock::now();
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      if (extract(request)) ++ok;
    });
  }
  for (auto& thread : threads) thread.join();
  const double last_arrival =
      provider.last_arrival_ms() -
      std::chrono::duration<double, std::milli>(burst.time_since_epoch()).count();
  std::printf(
      "| %d at once, provider 2 s | %.2f s (%d/%d; the last reached the provider after "
      "%.2f s) |\n",
      clients, ms_since(burst) / 1000, ok.load(), clients, last_arrival / 1000);
  std::printf("| peak RSS at the end | %ld MB |\n", status_kb(app.pid(), "VmHWM:") / 1024);
  std::printf("| copies left in uploads/ | %zu |\n", testing::count_files(base.path() / "uploads"));
  keep_open.reset();  // the program ends on the end of its input
  if (!app.wait_for(milliseconds(10'000))) app.kill();
}

}  // namespace
}  // namespace docextract

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: route_table <program> <fixtures folder> [requests=20] "
                 "[big_requests=10] [clients=64]\n");
    return 2;
  }
  const auto arg = [&](int i, int fallback) {
    return argc > i ? static_cast<int>(std::strtol(argv[i], nullptr, 10)) : fallback;
  };
  try {
    docextract::run(std::filesystem::absolute(argv[1]), argv[2], arg(3, 20), arg(4, 10),
                    arg(5, 64));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "route_table: %s\n", error.what());
    return 1;
  }
  return 0;
}
