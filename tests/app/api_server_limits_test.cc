// The API's request boundary with hostile and impatient clients: slow senders, oversized
// heads and bodies, clients that leave, a crowd of simultaneous requests, a full job queue.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api_limits_support.h"
#include "app/api_server.h"
#include "raw_http_client.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace docextract::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::RawConnection;

TEST(ApiServerLimitsTest, TricklingClientsDoNotDelayOthers) {
  testing::FakeHttpServer provider;
  provider.script({testing::chat_completion_reply(R"({"ok": 1})")});
  LimitedApi api(provider.url());
  // 80 clients from two other addresses announce a body and send it a byte at a time.
  std::vector<std::unique_ptr<RawConnection>> trickling;
  for (int i = 0; i < 80; ++i) {
    auto connection =
        std::make_unique<RawConnection>(api.port, i % 2 == 0 ? "127.0.0.2" : "127.0.0.3");
    ASSERT_TRUE(connection->connected());
    connection->send(testing::multipart_head("/api/extract_company", 100000) + "-");
    trickling.push_back(std::move(connection));
  }
  std::this_thread::sleep_for(milliseconds(300));
  for (auto& connection : trickling) connection->send("-");
  const auto started = steady_clock::now();
  RawConnection normal(api.port);
  ASSERT_TRUE(normal.send(extraction_request("ООО Ромашка")));
  const std::string reply = normal.read_reply();
  const auto elapsed = steady_clock::now() - started;
  EXPECT_EQ(testing::status_of(reply), 200) << reply;
  EXPECT_EQ(failure_body(reply)["success"], true) << reply;
  // One second is the promise; an answering provider takes milliseconds.
  EXPECT_LT(elapsed, seconds(1));
}

TEST(ApiServerLimitsTest, OversizedHeadsAreRefusedWith431) {
  testing::FakeHttpServer provider;
  LimitedApi api(provider.url());
  struct Case {
    const char* label;
    size_t header_bytes;
    bool own_record;  // the program's failure record, not only the status
  };
  for (const Case& c : {Case{"just over 64 KB", 80 * 1024, true}, Case{"1 MB", 1 << 20, false}}) {
    std::string head = "POST /api/extract_company HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (size_t i = 0; head.size() < c.header_bytes; ++i) {
      head += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
    }
    RawConnection client(api.port);
    const auto started = steady_clock::now();
    client.send(head + "\r\n");  // the server may stop reading part of the way
    const std::string reply = client.read_reply();
    EXPECT_LT(steady_clock::now() - started, seconds(3)) << c.label;
    EXPECT_EQ(testing::status_of(reply), 431) << c.label << ": " << reply.substr(0, 200);
    if (c.own_record) {
      EXPECT_EQ(failure_body(reply)["success"], false) << c.label;
      EXPECT_EQ(testing::header_of(reply, "Access-Control-Allow-Origin"), "*") << c.label;
    }
  }
  EXPECT_EQ(provider.request_count(), 0u);
}

// A head just under the limit leaves the connection's memory enough room for a body read in
// pieces.
TEST(ApiServerLimitsTest, HeadsUpToTheLimitAreServed) {
  testing::FakeHttpServer provider;
  provider.script({testing::chat_completion_reply(R"({"ok": 1})")});
  LimitedApi api(provider.url());
  const std::string body = testing::multipart_body("a.txt", std::string(200 * 1024, 'x') + "\n");
  std::string head =
      testing::multipart_head("/api/extract_company", static_cast<long long>(body.size()));
  std::string filler;
  for (size_t i = 0; head.size() + filler.size() < 63 * 1024; ++i) {
    filler += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  }
  head.insert(head.size() - 2, filler);
  ASSERT_LT(head.size(), size_t{64} * 1024);
  RawConnection client(api.port);
  ASSERT_TRUE(client.send(head + body));
  const std::string reply = client.read_reply();
  EXPECT_EQ(testing::status_of(reply), 200) << reply.substr(0, 300);
  EXPECT_EQ(failure_body(reply)["success"], true) << reply.substr(0, 300);
  EXPECT_EQ(provider.request_count(), 1u);
  EXPECT_EQ(api.stored_files(), 0u);
}

TEST(ApiServerLimitsTest, AnnouncedOversizedBodyIsRefusedBeforeItIsRead) {
  testing::FakeHttpServer provider;
  LimitedApi api(provider.url());
  for (const char* expect : {"", "Expect: 100-continue\r\n"}) {
    RawConnection client(api.port);
    std::string head = testing::multipart_head("/api/extract_company", 300LL << 20);
    head.insert(head.size() - 2, expect);
    const auto started = steady_clock::now();
    ASSERT_TRUE(client.send(head));
    const std::string reply = client.read_reply();
    EXPECT_LT(steady_clock::now() - started, seconds(3)) << expect;
    ASSERT_EQ(testing::status_of(reply), 413) << expect << reply;  // not "100 Continue" first
    EXPECT_EQ(failure_body(reply)["success"], false);
    EXPECT_NE(failure_body(reply)["error"].get<std::string>().find("256"), std::string::npos);
  }
  EXPECT_EQ(api.stored_files(), 0u);
}

TEST(ApiServerLimitsTest, ChunkedBodyIsCutAtTheLimit) {
  testing::FakeHttpServer provider;
  LimitedApi api(provider.url(), ApiServerLimits{.max_request_bytes = 1 << 20});
  RawConnection client(api.port);
  ASSERT_TRUE(client.send(testing::multipart_head("/api/extract_company", -1)));
  const std::string start = testing::multipart_body("big.txt", "");
  const std::string part_head = start.substr(0, start.find("\r\n\r\n") + 4);
  auto chunk = [](const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
  };
  client.send(chunk(part_head));
  // The file part is being stored as it arrives...
  const std::string piece(256 * 1024, 'x');
  client.send(chunk(piece));
  EXPECT_TRUE(testing::becomes_true([&] { return api.stored_files() == 1; }, seconds(5)));
  // ...until the body runs over the limit: then the reply comes and the copy goes.
  bool sent = true;
  for (int i = 0; i < 8 && sent; ++i) sent = client.send(chunk(piece));
  const std::string reply = client.read_reply();
  EXPECT_EQ(testing::status_of(reply), 413) << reply;
  EXPECT_EQ(failure_body(reply)["success"], false) << reply;
  EXPECT_EQ(api.stored_files(), 0u);
  EXPECT_EQ(provider.request_count(), 0u);
}

TEST(ApiServerLimitsTest, OtherMethodsOnARouteAre405) {
  testing::FakeHttpServer provider;
  LimitedApi api(provider.url());
  for (const char* method : {"GET", "PUT", "DELETE", "PATCH"}) {
    RawConnection client(api.port);
    client.send(std::string(method) +
                " /api/extract_passport HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    const std::string reply = client.read_reply();
    EXPECT_EQ(testing::status_of(reply), 405) << method;
    EXPECT_EQ(testing::header_of(reply, "Allow"), "POST, OPTIONS") << method;
    EXPECT_EQ(testing::header_of(reply, "Access-Control-Allow-Origin"), "*") << method;
    EXPECT_EQ(failure_body(reply),
              (Json{{"error", "Метод не разрешён: используйте POST"}, {"success", false}}))
        << method;
  }
}

TEST(ApiServerLimitsTest, FullQueueIsRefusedWith503) {
  SlowProvider provider(seconds(3));
  LimitedApi api(provider.url(), ApiServerLimits{.jobs = 1, .waiting_jobs = 1});
  RawConnection running(api.port), waiting(api.port), refused(api.port);
  ASSERT_TRUE(running.send(extraction_request("first")));
  ASSERT_TRUE(testing::becomes_true([&] { return provider.calls() == 1; }, seconds(10)));
  ASSERT_TRUE(waiting.send(extraction_request("second")));
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_TRUE(refused.send(extraction_request("third")));
  const std::string reply = refused.read_reply();
  EXPECT_EQ(testing::status_of(reply), 503) << reply;
  EXPECT_EQ(testing::header_of(reply, "Retry-After"), std::to_string(kRetryAfterSeconds));
  EXPECT_EQ(failure_body(reply)["success"], false) << reply;
  // The admitted ones are served in turn.
  EXPECT_EQ(testing::status_of(running.read_reply(seconds(30))), 200);
  EXPECT_EQ(testing::status_of(waiting.read_reply(seconds(30))), 200);
  EXPECT_EQ(api.stored_files(), 0u);
}

TEST(ApiServerLimitsTest, SimultaneousRequestsAreServedInOneWave) {
  // 200 model calls of 8 s each all run at once: no pool of 64 workers makes them wait in
  // rounds. (Each request's settings lookup in the keyring takes some milliseconds, one at a
  // time, so the calls begin a few seconds apart; 8 s lets them all overlap.)
  constexpr auto kModelTime = seconds(8);
  constexpr int kRequests = 200;
  SlowProvider provider(kModelTime);
  LimitedApi api(provider.url());
  std::atomic<int> succeeded{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", api.port);
      client.set_read_timeout(120, 0);
      auto res = client.Post("/api/extract_company",
                             httplib::MultipartFormDataItems{
                                 {"file", "text " + std::to_string(i), "a.txt", "text/plain"}});
      if (res && res->status == 200 && Json::parse(res->body)["success"] == true) ++succeeded;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(succeeded.load(), kRequests);
  EXPECT_GT(provider.most_at_once(), 96) << "far beyond a pool of 64";
  EXPECT_EQ(api.stored_files(), 0u);
}

// A client that leaves takes its stored copy and its model call with it.
TEST(ApiServerLimitsTest, ClientLeavingDuringTheModelCallCancelsIt) {
  SlowProvider provider(seconds(20));
  LimitedApi api(provider.url());
  {
    RawConnection client(api.port);
    ASSERT_TRUE(client.send(extraction_request("ООО Ромашка")));
    ASSERT_TRUE(testing::becomes_true([&] { return provider.calls() == 1; }, seconds(10)));
    EXPECT_EQ(api.stored_files(), 1u) << "the call is running on the stored copy";
  }
  EXPECT_TRUE(testing::becomes_true([&] { return api.stored_files() == 0; }, seconds(2)));
  EXPECT_TRUE(testing::becomes_true([&] { return provider.hung_up() == 1; }, seconds(4)))
      << "the model call goes on for nobody";
}

// The server's connections and jobs fit the open-file limit, with room for what each running
// request opens; a generous limit keeps the defaults.
TEST(ApiServerLimitsTest, LimitsFollowTheOpenFileLimit) {
  struct Case {
    uint64_t open_files;
    size_t jobs, connections;
  };
  for (const Case& c :
       {Case{1024, 64, 512}, Case{4096, 256, 1024}, Case{65536, 256, 1024}, Case{100, 1, 10}}) {
    const ApiServerLimits limits = limits_for_open_files(c.open_files);
    EXPECT_EQ(limits.jobs, c.jobs) << c.open_files;
    EXPECT_EQ(limits.connections, c.connections) << c.open_files;
    EXPECT_LE(limits.connections_per_address, limits.connections) << c.open_files;
    EXPECT_LE(kReservedDescriptors + limits.connections + limits.jobs * kDescriptorsPerRequest,
              std::max<uint64_t>(c.open_files, kReservedDescriptors + 16))
        << c.open_files;
  }
}

// A client's file name of any length is stored (the file system takes 255 bytes a name): its
// stem is shortened, its extension kept.
TEST(ApiServerLimitsTest, LongFileNamesAreStoredWithTheirExtension) {
  testing::FakeHttpServer provider;
  provider.script({testing::chat_completion_reply(R"({"ok": 1})")});
  LimitedApi api(provider.url());
  for (const size_t stem : {size_t{221}, size_t{222}, size_t{223}, size_t{400}}) {
    const std::string body = testing::multipart_body(std::string(stem, 'n') + ".txt", "ООО");
    RawConnection client(api.port);
    ASSERT_TRUE(client.send(
        testing::multipart_head("/api/extract_company", static_cast<long long>(body.size())) +
        body));
    const std::string reply = client.read_reply();
    ASSERT_EQ(testing::status_of(reply), 200) << stem << ": " << reply;
    const std::string name = failure_body(reply)["file_name"];
    EXPECT_LE(name.size(), kMaxStoredNameBytes) << stem;
    EXPECT_TRUE(name.ends_with("nn.txt")) << name;
  }
  EXPECT_EQ(stored_upload_name(std::string(300, 'x') + "." + std::string(300, 'e')).size(),
            kMaxStoredNameBytes);
  EXPECT_EQ(api.stored_files(), 0u);
}

}  // namespace
}  // namespace docextract::app
