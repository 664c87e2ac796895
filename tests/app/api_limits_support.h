// Test helpers for the API's limits: a provider that answers slowly, many calls at once, and
// the API with chosen limits in front of it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/api_server.h"
#include "app/http_server.h"
#include "raw_http_client.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace docextract::app {

// A Chat Completions provider that takes `delay` over every call, many calls at once, and
// counts the calls whose client hung up before the answer. Built on the program's own server,
// which tells a handler when its client has gone.
class SlowProvider {
 public:
  explicit SlowProvider(std::chrono::milliseconds delay)
      : server_(HttpServerOptions{.max_jobs = 512}) {
    server_.post_under("/v1/", [this, delay](const InboundRequest& request) {
      ++calls_;
      const int now = ++running_;
      for (int seen = most_at_once_;
           now > seen && !most_at_once_.compare_exchange_weak(seen, now);) {
      }
      std::mutex mutex;
      std::condition_variable_any wake;
      std::unique_lock lock(mutex);
      wake.wait_for(lock, request.cancelled, delay, [] { return false; });
      if (request.cancelled.stop_requested()) ++hung_up_;
      --running_;
      return InboundReply{
          200, testing::chat_completion_reply(R"({"ok": 1})").body, "application/json", {}};
    });
    port_ = server_.bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_.listen(); });
  }
  ~SlowProvider() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int calls() const { return calls_; }
  int hung_up() const { return hung_up_; }
  int most_at_once() const { return most_at_once_; }

 private:
  HttpServer server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> calls_{0};
  std::atomic<int> hung_up_{0};
  std::atomic<int> running_{0};
  std::atomic<int> most_at_once_{0};
};

// The API with settings that send model calls to `provider_url`, on a free loopback port.
class LimitedApi {
 public:
  LimitedApi(const std::string& provider_url, ApiServerLimits limits = {})
      : paths(Paths::under(dir.path())) {
    std::filesystem::create_directory(paths.upload_dir);
    testing::write_file(paths.settings_path, Json{{"ai_provider", "openai"},
                                                  {"ai_api_key", "test-key"},
                                                  {"ai_endpoint", provider_url + "/v1"}}
                                                 .dump());
    server_ = std::make_unique<ApiServer>(paths, limits);
    port = server_->bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_->listen(); });
  }
  ~LimitedApi() {
    server_->stop();
    thread_.join();
  }
  size_t stored_files() const { return testing::count_files(paths.upload_dir); }

  testing::TempDir dir;
  Paths paths;
  int port = 0;

 private:
  std::unique_ptr<ApiServer> server_;
  std::thread thread_;
};

inline std::string extraction_request(const std::string& content) {
  const std::string body = testing::multipart_body("a.txt", content);
  return testing::multipart_head("/api/extract_company", static_cast<long long>(body.size())) +
         body;
}

inline Json failure_body(const std::string& reply) {
  return Json::parse(testing::body_of(reply), nullptr, /*allow_exceptions=*/false);
}

}  // namespace docextract::app
