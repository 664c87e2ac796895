// Stopping a server while requests run: the listening socket closes at once, requests begun
// get drain_time to finish and are answered, what outlasts it is cancelled and answered with
// 503 and Retry-After (so that it is sent again elsewhere), and a second stop() cancels at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/http_server.h"
#include "raw_http_client.h"
#include "spawned_program.h"

namespace docextract::app::drain_testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::becomes_true;
using testing::RawConnection;
using testing_support::port_answers;

constexpr auto kPatience = seconds(60);
constexpr std::string_view kRequest =
    "POST /work/x HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n";

// A server whose one route runs `work` for each request, with `drain_time` to stop.
class DrainingServer {
 public:
  DrainingServer(seconds drain_time, RouteHandler work)
      : server_(HttpServerOptions{.drain_time = drain_time, .stopping_reply = [] {
                                    return InboundReply{200, "stopping\n", "text/plain", {}};
                                  }}) {
    server_.post_under("/work/", [this, work](const InboundRequest& request) {
      ++started;
      return work(request);
    });
    port = server_.bind("127.0.0.1", 0);
    thread_ = std::thread([this] {
      server_.listen();
      stopped = true;
    });
  }
  ~DrainingServer() {
    server_.stop();
    thread_.join();
  }
  void stop() { server_.stop(); }

  std::atomic<int> started{0};
  std::atomic<bool> stopped{false};
  int port = 0;

 private:
  HttpServer server_;
  std::thread thread_;
};

// Waits for its cancellation up to `limit`, or until `release` is set; says whether the
// cancellation came.
InboundReply wait_for_cancel(const InboundRequest& request, milliseconds limit,
                             const std::atomic<bool>* release = nullptr) {
  const bool cancelled =
      becomes_true(
          [&] { return request.cancelled.stop_requested() || (release != nullptr && *release); },
          limit) &&
      request.cancelled.stop_requested();
  return InboundReply{200, cancelled ? "cancelled\n" : "finished\n", "text/plain", {}};
}

TEST(HttpServerDrainTest, BegunRequestsFinishNewOnesAreTurnedAway) {
  std::atomic<bool> release{false};
  DrainingServer server(seconds(30), [&release](const InboundRequest& request) {
    return wait_for_cancel(request, kPatience, &release);
  });
  RawConnection running(server.port);
  RawConnection kept(server.port);  // open before the stop, its request comes after it
  ASSERT_TRUE(running.send(kRequest));
  ASSERT_TRUE(becomes_true([&] { return server.started == 1; }, kPatience));

  const auto stopped_at = steady_clock::now();
  server.stop();
  EXPECT_TRUE(becomes_true([&] { return !port_answers(server.port); }, seconds(5)))
      << "the listening socket closes at once";
  ASSERT_TRUE(kept.send(kRequest));
  const std::string turned_away = kept.read_reply();
  EXPECT_EQ(testing::status_of(turned_away), 503) << turned_away;
  EXPECT_EQ(testing::body_of(turned_away), "stopping\n");
  EXPECT_EQ(testing::header_of(turned_away, "Connection"), "close");
  EXPECT_FALSE(server.stopped) << "the running request is waited for";

  release = true;  // the running request finishes within the drain
  const std::string reply = running.read_reply(kPatience);
  EXPECT_EQ(testing::status_of(reply), 200) << reply;
  EXPECT_EQ(testing::body_of(reply), "finished\n");
  EXPECT_TRUE(becomes_true([&] { return server.stopped.load(); }, kPatience));
  EXPECT_LT(steady_clock::now() - stopped_at, seconds(25)) << "no wait beyond the requests";
  EXPECT_EQ(server.started, 1);
}

TEST(HttpServerDrainTest, WhatOutlastsTheDrainIsCancelledAndAnswered) {
  DrainingServer server(seconds(1), [](const InboundRequest& request) {
    return wait_for_cancel(request, kPatience);
  });
  RawConnection running(server.port);
  ASSERT_TRUE(running.send(kRequest));
  ASSERT_TRUE(becomes_true([&] { return server.started == 1; }, kPatience));
  server.stop();
  const std::string reply = running.read_reply(kPatience);
  EXPECT_EQ(testing::status_of(reply), 503) << reply;
  EXPECT_EQ(testing::header_of(reply, "Retry-After"), "5") << reply;
  EXPECT_EQ(testing::body_of(reply), "stopping\n") << "not what the cancelled handler made";
  EXPECT_TRUE(becomes_true([&] { return server.stopped.load(); }, kPatience));
}

TEST(HttpServerDrainTest, SecondStopCancelsAtOnce) {
  DrainingServer server(seconds(600), [](const InboundRequest& request) {
    return wait_for_cancel(request, kPatience);
  });
  RawConnection running(server.port);
  ASSERT_TRUE(running.send(kRequest));
  ASSERT_TRUE(becomes_true([&] { return server.started == 1; }, kPatience));
  server.stop();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(server.stopped) << "the first stop waits for the running request";
  server.stop();
  const std::string reply = running.read_reply(kPatience);
  EXPECT_EQ(testing::status_of(reply), 503) << reply;
  EXPECT_EQ(testing::body_of(reply), "stopping\n");
  EXPECT_TRUE(becomes_true([&] { return server.stopped.load(); }, kPatience));
}

}  // namespace
}  // namespace docextract::app::drain_testing
