// Peak resident memory and time of sending one large stored picture to a model provider that
// answers at once. The fake provider runs in a process of its own (this program, started with
// --serve), so that only the sending side is measured. Run it once per measurement: the peak
// of a process only ever grows.
//
//   provider_send_memory [megabytes] [provider] [sends]   (20, "llama", 5 when not given)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "service/ai_service.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"
#include "sys/child_process.h"
#include "sys/fd.h"

namespace docextract {
namespace {

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // kilobytes on Linux
}

// The fake provider: prints its port, answers every chat at once, ends when stdin closes.
int serve() {
  testing::FakeHttpServer server;
  server.script({testing::chat_completion_reply("{\"ok\": true}")});
  std::cout << server.port() << std::endl;
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}

void write_picture(const std::filesystem::path& path, size_t size) {
  // Written in small pieces so that writing adds nothing to the peak.
  std::ofstream out(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  uint32_t state = 12345;
  for (size_t written = 0; written < size; written += chunk.size()) {
    for (char& byte : chunk) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<char>(state >> 24);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - written)));
  }
}

int measure(long megabytes, const std::string& provider, int sends) {
  const size_t size = static_cast<size_t>(megabytes) * 1024 * 1024;
  testing::TempDir dir;
  const auto path = dir / "large.jpg";
  write_picture(path, size);

  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return 2;
  sys::Fd child_in(to_child[0]), keep_alive(to_child[1]);
  sys::Fd port_read(from_child[0]), port_write(from_child[1]);
  sys::SpawnOptions options;
  options.stdin_fd = child_in.get();
  options.stdout_fd = port_write.get();
  sys::ChildProcess server = sys::ChildProcess::spawn("/proc/self/exe", {"--serve"}, options);
  child_in.reset();
  port_write.reset();
  std::string port;
  char c = 0;
  while (::read(port_read.get(), &c, 1) == 1 && c != '\n') port += c;
  const std::string url = "http://127.0.0.1:" + port;

  service::AIService ai({{"ai_provider", provider},
                         {"ai_endpoint", url + "/v1"},
                         {"ai_endpoint_lmstudio", url + "/v1"},
                         {"ai_endpoint_llama", url}});
  // A small picture first, so that the libraries' own start-up is not counted.
  const service::ImageSource small{.bytes = "\x89PNG small"};
  if (!ai.chat("p", &small, "image/png").success) return 2;

  const long before = peak_rss_kb();
  const service::ImageSource picture{.path = path.string()};
  std::vector<double> seconds;
  for (int i = 0; i < sends; ++i) {
    const auto start = std::chrono::steady_clock::now();
    service::ChatResult result = ai.chat("Извлеки реквизиты", &picture, "image/jpeg");
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!result.success) {
      std::fprintf(stderr, "send failed: %s\n", result.error.c_str());
      return 2;
    }
  }
  const long after = peak_rss_kb();
  keep_alive.reset();
  server.wait();

  std::sort(seconds.begin(), seconds.end());
  std::printf("%s, picture %.1f MB, %d sends: time per send min %.0f ms, median %.0f ms\n",
              provider.c_str(), static_cast<double>(size) / (1024 * 1024), sends,
              seconds.front() * 1000, seconds[seconds.size() / 2] * 1000);
  std::printf("peak RSS before %.1f MB, after %.1f MB (growth %.1f MB)\n", before / 1024.0,
              after / 1024.0, (after - before) / 1024.0);
  return 0;
}

}  // namespace
}  // namespace docextract

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--serve") return docextract::serve();
  const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20;
  const std::string provider = argc > 2 ? argv[2] : "llama";
  const int sends = argc > 3 ? std::atoi(argv[3]) : 5;
  return docextract::measure(megabytes, provider, sends);
}
