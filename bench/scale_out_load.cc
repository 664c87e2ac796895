// The two halves of bench/scale_out.sh that are not nginx or the program:
//
//   scale_out_load provider SECONDS
//       a Chat Completions provider answering after SECONDS; prints its port, serves until its
//       standard input ends
//   scale_out_load send PORT TOTAL CONCURRENCY KILL_PID
//       TOTAL extractions of a small text file to 127.0.0.1:PORT, CONCURRENCY at a time;
//       once half of them have been sent, SIGKILL to KILL_PID (a replica dying mid-way; 0:
//       none). Prints the count of replies by status, of replies that are not the API's JSON
//       (an HTML page of the proxy, say) and the total time; fails unless all are 200 JSON.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "delayed_provider.h"
#include "raw_http_client.h"

namespace docextract {
namespace {

// Longer than any retry nginx makes on the model call's behalf.
constexpr auto kReplyLimit = std::chrono::seconds(120);

int provide(int delay_seconds) {
  DelayedProvider provider{std::chrono::seconds(delay_seconds)};
  std::cout << provider.url().substr(provider.url().rfind(':') + 1) << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

int send(int port, int total, int concurrency, pid_t kill_pid) {
  std::atomic<int> next{0};
  std::atomic<bool> killed{false};
  std::mutex mutex;
  std::map<int, int> by_status;
  int html = 0;      // a page of the proxy's own instead of the API's record
  int not_json = 0;  // any other body that is not a JSON object
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < concurrency; ++c) {
    clients.emplace_back([&] {
      for (int i = next++; i < total; i = next++) {
        if (i >= total / 2 && !killed.exchange(true) && kill_pid > 0) {
          ::kill(kill_pid, SIGKILL);
          std::printf("replica %d killed after %d requests were sent\n", kill_pid, i);
        }
        testing::RawConnection client(port);
        const std::string body =
            testing::multipart_body("a.txt", "ООО Ромашка " + std::to_string(i));
        client.send(
            testing::multipart_head("/api/extract_company", static_cast<long long>(body.size())) +
            body);
        const std::string reply = client.read_reply(kReplyLimit);
        const int status = testing::status_of(reply);
        const std::string type = testing::header_of(reply, "Content-Type");
        const std::string answer = testing::body_of(reply);
        std::lock_guard lock(mutex);
        ++by_status[status];
        if (status == 0) continue;
        if (type.find("text/html") != std::string::npos || answer.starts_with("<")) {
          ++html;
        } else if (type.rfind("application/json", 0) != 0 || !answer.starts_with("{")) {
          ++not_json;
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d requests, %d at a time, in %.2f s; replies by status:", total, concurrency,
              elapsed);
  for (const auto& [status, count] : by_status) {
    std::printf(" %s=%d", status == 0 ? "none" : std::to_string(status).c_str(), count);
  }
  std::printf("; as HTML: %d; other bodies that are not JSON: %d\n", html, not_json);
  return by_status[200] == total && html == 0 && not_json == 0 ? 0 : 1;
}

}  // namespace
}  // namespace docextract

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  auto number = [&](int i) { return argc > i ? std::atoi(argv[i]) : 0; };
  if (mode == "provider" && argc == 3) return docextract::provide(number(2));
  if (mode == "send" && argc == 6) {
    return docextract::send(number(2), number(3), number(4), static_cast<pid_t>(number(5)));
  }
  std::fprintf(stderr,
               "usage: scale_out_load provider SECONDS | send PORT TOTAL CONCURRENCY KILL_PID\n");
  return 2;
}
