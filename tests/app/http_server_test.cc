// The HTTP adapter's own promises: uploads stored as they arrive, byte for byte, and a
// handler whose client leaves is told so while its stored upload is deleted at once.
#include "app/http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "raw_http_client.h"
#include "support/temp_dir.h"

namespace docextract::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// A server whose one route stores the `file` part in a temporary folder and runs `handler`.
class UploadServer {
 public:
  explicit UploadServer(RouteHandler handler, ConnectionLimits limits = {})
      : server_(HttpServerOptions{
            .store_upload =
                [this](std::string_view name) {
                  return std::make_unique<StoredUpload>(uploads.path() /
                                                        ("stored_" + std::string(name)));
                },
            .limits = limits,
        }) {
    server_.post("/upload", std::move(handler));
    port = server_.bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_.listen(); });
  }
  ~UploadServer() {
    server_.stop();
    thread_.join();
  }

  testing::TempDir uploads;
  int port = 0;

 private:
  HttpServer server_;
  std::thread thread_;
};

TEST(HttpServerTest, FilePartIsStoredByteForByte) {
  // Bytes that look like the form's own boundaries and line ends, across many reads, in a body
  // below and one above the size from which the form parser takes larger pieces.
  for (const size_t size : {300'000u, 3'000'000u}) {
    SCOPED_TRACE(size);
    std::string content;
    for (int i = 0; content.size() < size; ++i) {
      content += "\r\n--" + std::string(testing::kBoundary).substr(0, i % 24) + '\0' +
                 static_cast<char>(i % 256);
    }
    std::string seen, seen_name;
    UploadServer server([&](const InboundRequest& request) {
      if (request.upload != nullptr) seen = testing::read_file(request.upload->path());
      seen_name = request.upload_name;
      return InboundReply{200, "{}", "application/json", {}};
    });
    const std::string body = "--" + std::string(testing::kBoundary) +
                             "\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n"
                             "a field called file, without a file name\r\n" +
                             testing::multipart_body("scan.bin", content);
    testing::RawConnection client(server.port);
    ASSERT_TRUE(
        client.send(testing::multipart_head("/upload", static_cast<long long>(body.size()))));
    for (size_t at = 0; at < body.size(); at += 100'000) client.send(body.substr(at, 100'000));
    EXPECT_EQ(testing::status_of(client.read_reply()), 200);
    EXPECT_EQ(seen_name, "scan.bin");
    EXPECT_TRUE(seen == content) << "stored " << seen.size() << " bytes of " << content.size();
    EXPECT_EQ(testing::count_files(server.uploads.path()), 0u) << "deleted after the handler";
  }
}

TEST(HttpServerTest, ClientLeavingCancelsTheHandlerAndDeletesTheUpload) {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool started = false;
  std::atomic<bool> cancelled{false};
  UploadServer server([&](const InboundRequest& request) {
    std::unique_lock lock(mutex);
    started = true;
    changed.notify_all();
    // Waits as a slow model call would, until the client is gone.
    changed.wait_for(lock, request.cancelled, seconds(30), [] { return false; });
    cancelled = request.cancelled.stop_requested();
    return InboundReply{200, "{}", "application/json", {}};
  });
  {
    testing::RawConnection client(server.port);
    const std::string body = testing::multipart_body("passport.jpg", "personal data");
    ASSERT_TRUE(client.send(
        testing::multipart_head("/upload", static_cast<long long>(body.size())) + body));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, seconds(10), [&] { return started; }));
    EXPECT_EQ(testing::count_files(server.uploads.path()), 1u);
  }
  const auto left = steady_clock::now();
  while (!(cancelled && testing::count_files(server.uploads.path()) == 0) &&
         steady_clock::now() - left < seconds(3)) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(testing::count_files(server.uploads.path()), 0u);
}

TEST(HttpServerTest, ClientLeavingMidBodyLeavesNoCopy) {
  std::atomic<int> handled{0};
  UploadServer server([&](const InboundRequest&) {
    ++handled;
    return InboundReply{200, "{}", "application/json", {}};
  });
  {
    testing::RawConnection client(server.port);
    const std::string body = testing::multipart_body("scan.jpg", std::string(400'000, 'x'));
    ASSERT_TRUE(
        client.send(testing::multipart_head("/upload", static_cast<long long>(body.size())) +
                    body.substr(0, 200'000)));
    EXPECT_TRUE(testing::becomes_true(
        [&] { return testing::count_files(server.uploads.path()) == 1; }, seconds(5)));
  }
  EXPECT_TRUE(testing::becomes_true(
      [&] { return testing::count_files(server.uploads.path()) == 0; }, seconds(3)));
  EXPECT_EQ(handled, 0);
}

TEST(HttpServerTest, SlowHeadsAndBodiesAreCutOff) {
  // Limits scaled down from a minute and 500 B/s to fractions of a second.
  const ConnectionLimits limits{
      .head_time = milliseconds(600), .body_grace = milliseconds(600), .body_min_rate = 5000};
  UploadServer server(
      [](const InboundRequest&) {
        return InboundReply{200, "{}", "application/json", {}};
      },
      limits);
  struct Case {
    const char* label;
    std::string opening;  // sent at once; then a byte every 100 ms
  };
  const std::vector<Case> cases = {
      {"head", "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "},
      {"body", testing::multipart_head("/upload", 100000) + "--"},
  };
  std::vector<std::unique_ptr<testing::RawConnection>> clients;
  for (const Case& c : cases) {
    clients.push_back(std::make_unique<testing::RawConnection>(server.port));
    ASSERT_TRUE(clients.back()->send(c.opening)) << c.label;
  }
  const auto started = steady_clock::now();
  std::vector<bool> cut(cases.size(), false);
  while (steady_clock::now() - started < seconds(5)) {
    for (size_t i = 0; i < cases.size(); ++i) {
      if (!cut[i])
        cut[i] = !clients[i]->send("a") || clients[i]->closed_by_server(milliseconds(50));
    }
    if (std::all_of(cut.begin(), cut.end(), [](bool b) { return b; })) break;
  }
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_TRUE(cut[i]) << cases[i].label;
  EXPECT_EQ(testing::count_files(server.uploads.path()), 0u);

  // A request that keeps to the limits goes through on the same server.
  testing::RawConnection normal(server.port);
  const std::string body = testing::multipart_body("a.txt", "x");
  ASSERT_TRUE(
      normal.send(testing::multipart_head("/upload", static_cast<long long>(body.size())) + body));
  EXPECT_EQ(testing::status_of(normal.read_reply()), 200);
}

}  // namespace
}  // namespace docextract::app
