// Load driver for the HTTP API: runs the real ApiServer in this process, with a provider that
// answers Chat Completions after a delay, and plays one kind of client against it. Prints the
// figures of that mode; peak memory is this process's (server and clients together; the
// clients stream what they send and hold little).
//
//   api_load trickle [slow_clients=80]       slow senders, then normal requests timed
//   api_load headers [megabytes=1]           a request head of that size
//   api_load upload [clients=8] [megabytes=200] [name=scan.jpg]  simultaneous uploads; a
//                                            name of no accepted kind (scan.xyz) measures the
//                                            server's side alone
//   api_load cancel                          a client leaving during a 20 s model call
//   api_load wave [clients=200] [seconds=2]  simultaneous requests with a slow provider
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/api_server.h"
#include "delayed_provider.h"
#include "raw_http_client.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace docextract {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// `field` has to include the colon, since the number is parsed right after it: for "VmRSS:
// 5120 kB", strtol skips the blanks, stops at " kB" and gives 5120. A field that no line starts
// with gives 0.
long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

// The API in this process, sending model calls to `provider_url`.
class Api {
 public:
  explicit Api(const std::string& provider_url) : paths(app::Paths::under(dir.path())) {
    // The upload folder and the settings file are in place before the server is constructed, so it
    // can meet neither of them missing, whenever it reads them.
    std::filesystem::create_directory(paths.upload_dir);
    testing::write_file(paths.settings_path, Json{{"ai_provider", "openai"},
                                                  {"ai_api_key", "bench-key"},
                                                  {"ai_endpoint", provider_url + "/v1"}}
                                                 .dump());
    server_ = std::make_unique<app::ApiServer>(paths);
    // Port 0 lets the kernel pick a free port. Binding happens on the constructing thread, so
    // `port` is already set when the constructor returns and clients may use it.
    port = server_->bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_->listen(); });
  }
  // Stopping comes first because the join waits for listen() to return; destroying a thread that
  // is still joinable would end the process.
  ~Api() {
    server_->stop();
    thread_.join();
  }
  size_t stored() const { return testing::count_files(paths.upload_dir); }

  // Declared before `paths`, which is built from it, and before the server, so that the folder is
  // removed only after the server has been destroyed.
  testing::TempDir dir;
  app::Paths paths;
  int port = 0;

 private:
  std::unique_ptr<app::ApiServer> server_;
  std::thread thread_;
};

// Sends one extraction of a small text file; returns the status (0: no reply within 60 s).
int extract_text(int port, const std::string& content, const char* source = "127.0.0.1") {
  testing::RawConnection client(port, source);
  const std::string body = testing::multipart_body("a.txt", content);
  client.send(testing::multipart_head("/api/extract_company", static_cast<long long>(body.size())) +
              body);
  return testing::status_of(client.read_reply(seconds(60)));
}

void trickle(int slow_clients) {
  // The provider is declared before the Api in each mode, so it is destroyed after it: the server
  // has stopped by the time its provider goes away.
  DelayedProvider provider(milliseconds(0));
  Api api(provider.url());
  std::vector<std::unique_ptr<testing::RawConnection>> slow;
  for (int i = 0; i < slow_clients; ++i) {
    slow.push_back(
        std::make_unique<testing::RawConnection>(api.port, i % 2 ? "127.0.0.3" : "127.0.0.2"));
    // The head promises 100000 body bytes and one is sent. At a byte every 2 s, even five timed
    // requests of 60 s each would add only about 150, so these bodies stay unfinished for the
    // whole measurement.
    slow.back()->send(testing::multipart_head("/api/extract_company", 100000) + "-");
  }
  std::atomic<bool> done{false};
  std::thread trickler([&] {
    while (!done) {
      for (auto& connection : slow) connection->send("-");
      // The 2 s pause is cut into 20 waits of 100 ms so that `done` is noticed soon and the join
      // below does not wait out a full pause.
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(milliseconds(100));
    }
  });
  std::this_thread::sleep_for(milliseconds(500));
  double worst = 0;
  int answered = 0;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    // Only status 200 counts as answered, but a failed request still enters `worst`: one without a
    // reply shows up as about 60 s.
    if (extract_text(api.port, "ООО Ромашка") == 200) ++answered;
    worst = std::max(worst, seconds_since(start));
  }
  // The flag must be set before the join, and the join must come before `slow` goes out of scope,
  // since the thread uses those connections by reference.
  done = true;
  trickler.join();
  std::printf(
      "trickle: %d slow clients (a byte every 2 s); normal requests answered %d/5, "
      "slowest %.3f s\n",
      slow_clients, answered, worst);
}

void headers(long megabytes) {
  DelayedProvider provider(milliseconds(0));
  Api api(provider.url());
  const long rss_before = status_kb("VmRSS:");
  std::string head = "POST /api/extract_company HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const size_t size = static_cast<size_t>(megabytes) << 20;
  // Each filler line is a little over 1000 bytes, so a 1 MB head takes somewhat more than a
  // thousand header lines. The size may be overshot by part of a line and by the closing headers.
  for (size_t i = 0; head.size() < size; ++i) {
    head += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  }
  head += "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 0\r\n\r\n";
  const auto start = Clock::now();
  testing::RawConnection client(api.port);
  client.send(head);
  const std::string reply = client.read_reply(seconds(60));
  const double took = seconds_since(start);
  // The client's copy of the head is dropped before VmRSS is read, so that it does not count as
  // growth. The peak still includes it.
  head.clear();
  head.shrink_to_fit();
  std::printf("headers: %ld MB head -> status %d in %.3f s; server RSS %+ld KB (peak %ld KB)\n",
              megabytes, testing::status_of(reply), took, status_kb("VmRSS:") - rss_before,
              status_kb("VmHWM:"));
}

void upload(int clients, long megabytes, const std::string& file_name) {
  DelayedProvider provider(milliseconds(0));
  Api api(provider.url());
  const size_t size = static_cast<size_t>(megabytes) << 20;
  const long rss_before = status_kb("VmRSS:");
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      // A JPEG signature, then noise, sent in 64 KB pieces: the client holds no copy.
      const std::string opening = testing::multipart_body(file_name, "");
      // A multipart body with empty content is cut just after the blank line that ends the part's
      // headers; the generated bytes go between the two halves, and Content-Length is the sum of
      // all three.
      const size_t split = opening.find("\r\n\r\n") + 4;
      const std::string part_head = opening.substr(0, split);
      const std::string part_tail = opening.substr(split);
      testing::RawConnection client(api.port);
      client.send(testing::multipart_head(
          "/api/extract_passport",
          static_cast<long long>(part_head.size() + size + part_tail.size())));
      client.send(part_head);
      std::string piece(65536, '\0');
      // Each client has its own seed, so the files differ from one another yet are the same on
      // every run.
      uint32_t state = 12345u + static_cast<uint32_t>(c);
      for (size_t sent = 0; sent < size; sent += piece.size()) {
        for (char& byte : piece) {
          state = state * 1664525u + 1013904223u;
          byte = static_cast<char>(state >> 24);
        }
        if (sent == 0) piece.replace(0, 4, "\xff\xd8\xff\xe0");
        // A failed send ends the upload early, but the client still goes on to read a reply, as
        // the server may have answered before taking the whole body.
        if (!client.send(std::string_view(piece).substr(0, std::min(piece.size(), size - sent)))) {
          break;
        }
      }
      client.send(part_tail);
      // Any status counts here, a refusal included; only a missing reply does not.
      if (testing::status_of(client.read_reply(seconds(600))) != 0) ++answered;
    });
  }
  for (auto& thread : threads) thread.join();
  std::printf(
      "upload: %d x %ld MB %s -> %d answered in %.1f s; RSS before %ld KB, peak %ld KB "
      "(%+ld KB), left in uploads: %zu\n",
      clients, megabytes, file_name.c_str(), answered.load(), seconds_since(start), rss_before,
      status_kb("VmHWM:"), status_kb("VmHWM:") - rss_before, api.stored());
}

void cancel() {
  DelayedProvider provider(seconds(20));
  Api api(provider.url());
  double stored_gone = -1;
  {
    testing::RawConnection client(api.port);
    const std::string body = testing::multipart_body("a.txt", "ООО Ромашка");
    client.send(
        testing::multipart_head("/api/extract_company", static_cast<long long>(body.size())) +
        body);
    // One second gives the server time to store the file and start the model call; a folder still
    // empty at the first check would read as a copy already gone. The end of this scope is what
    // disconnects the client.
    std::this_thread::sleep_for(seconds(1));
  }
  const auto left = Clock::now();
  // The 30 s limit outlasts the 20 s call. If the server kept the call running, the provider would
  // answer about 19 s after the client left and `hung_up` would stay 0.
  while (seconds_since(left) < 30) {
    if (stored_gone < 0 && api.stored() == 0) stored_gone = seconds_since(left);
    if (stored_gone >= 0 && provider.hung_up() > 0) break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  const double provider_gone = provider.hung_up() > 0 ? seconds_since(left) : -1;
  std::printf(
      "cancel: client left 1 s into a 20 s model call; stored copy gone after %s, "
      "provider connection closed after %s\n",
      stored_gone < 0 ? "more than 30 s" : (std::to_string(stored_gone) + " s").c_str(),
      provider_gone < 0 ? "more than 30 s" : (std::to_string(provider_gone) + " s").c_str());
}

void wave(int clients, int delay_seconds) {
  // Braces are needed: with parentheses this line would declare a function taking a `seconds`
  // parameter named `delay_seconds`.
  DelayedProvider provider{seconds(delay_seconds)};
  Api api(provider.url());
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int i = 0; i < clients; ++i) {
    // `i` is captured by value because the loop changes it while threads run; what is captured by
    // reference outlives them thanks to the joins below.
    threads.emplace_back([&, i] {
      if (extract_text(api.port, "text " + std::to_string(i)) == 200) ++succeeded;
    });
  }
  for (auto& thread : threads) thread.join();
  // With 200 requests and a 2 s provider, full overlap would take a little over 2 s, and strictly
  // one at a time about 400 s.
  std::printf(
      "wave: %d simultaneous requests, %d s provider -> %d succeeded in %.2f s; left in "
      "uploads: %zu\n",
      clients, delay_seconds, succeeded.load(), seconds_since(start), api.stored());
}

}  // namespace
}  // namespace docextract

int main(int argc, char** argv) {
  using namespace docextract;
  const std::string mode = argc > 1 ? argv[1] : "";
  // The fallback applies only to an absent argument; text that is not a number gives 0.
  auto arg = [&](int i, long fallback) {
    return argc > i ? std::strtol(argv[i], nullptr, 10) : fallback;
  };
  if (mode == "trickle") {
    trickle(static_cast<int>(arg(2, 80)));
  } else if (mode == "headers") {
    headers(arg(2, 1));
  } else if (mode == "upload") {
    upload(static_cast<int>(arg(2, 8)), arg(3, 200), argc > 4 ? argv[4] : "scan.jpg");
  } else if (mode == "cancel") {
    cancel();
  } else if (mode == "wave") {
    wave(static_cast<int>(arg(2, 200)), static_cast<int>(arg(3, 2)));
  } else {
    std::fprintf(stderr, "usage: api_load trickle|headers|upload|cancel|wave [numbers]\n");
    return 2;
  }
  return 0;
}
