#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/page_server.h"
#include "support/temp_dir.h"

namespace docextract::testing {
namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

class PageServerTest : public ::testing::Test {
 protected:
  PageServerTest()
      : server_(web_.path(), kToken,
                [this](const std::string& name, const Json& args, std::stop_token) {
                  return dispatch(name, args);
                }) {
    web_.write("index.html", "<!doctype html><title>Окно</title>");
    outside_.write("secret.txt", "personal data");
    server_.start(0);
  }

  std::optional<Json> dispatch(const std::string& name, const Json& args) {
    if (name != "py_echo") return std::nullopt;
    const int now = ++running_;
    max_running_ = std::max(max_running_.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --running_;
    calls_.fetch_add(1);
    return Json{{"echo", args}};
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  httplib::Result post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers) {
    httplib::Client client("127.0.0.1", server_.port());
    return client.Post(path.c_str(), headers, body, "application/json");
  }

  TempDir web_;
  TempDir outside_;
  std::atomic<int> running_{0};
  std::atomic<int> max_running_{0};
  std::atomic<int> calls_{0};
  app::PageServer server_;
};

TEST_F(PageServerTest, BridgeAnswersOnlyTheWindow) {
  const int port = server_.port();
  struct Case {
    const char* label;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"token", {{app::kTokenHeader, kToken}}, 200},
      {"localhost",
       {{app::kTokenHeader, kToken}, {"Host", "localhost:" + std::to_string(port)}},
       200},
      {"no token", {}, 403},
      {"wrong token", {{app::kTokenHeader, "0123456789abcdef0123456789abcdee"}}, 403},
      {"token prefix", {{app::kTokenHeader, "0123456789abcdef"}}, 403},
      {"token too long", {{app::kTokenHeader, std::string(kToken) + "0"}}, 403},
      {"rebound host",
       {{app::kTokenHeader, kToken}, {"Host", "evil.example:" + std::to_string(port)}},
       403},
      {"other port",
       {{app::kTokenHeader, kToken}, {"Host", "127.0.0.1:" + std::to_string(port + 1)}},
       403},
      {"no port", {{app::kTokenHeader, kToken}, {"Host", "127.0.0.1"}}, 403},
  };
  for (const Case& c : cases) {
    const auto result = post("/bridge/py_echo", R"({"x": 1})", c.headers);
    ASSERT_TRUE(result) << c.label;
    EXPECT_EQ(result->status, c.status) << c.label;
    if (c.status == 200) {
      EXPECT_EQ(Json::parse(result->body), (Json{{"echo", {{"x", 1}}}})) << c.label;
      EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store") << c.label;
    } else {
      EXPECT_EQ(Json::parse(result->body)["success"], false) << c.label;
    }
  }
  EXPECT_EQ(calls_, 2);  // refused calls never reach an operation
}

TEST_F(PageServerTest, BadCallsAreRefusedWithoutRunningAnything) {
  const httplib::Headers token = {{app::kTokenHeader, kToken}};
  EXPECT_EQ(post("/bridge/py_unknown", "{}", token)->status, 404);
  EXPECT_EQ(post("/bridge/py-echo", "{}", token)->status, 404);
  EXPECT_EQ(post("/bridge/", "{}", token)->status, 404);
  EXPECT_EQ(post("/bridge/py_echo", "[1]", token)->status, 400);
  EXPECT_EQ(post("/bridge/py_echo", "{not json", token)->status, 400);
  const auto empty = post("/bridge/py_echo", "", token);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(Json::parse(empty->body), (Json{{"echo", Json::object()}}));
  EXPECT_EQ(calls_, 1);
}

TEST_F(PageServerTest, CallsRunOneAtATime) {
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([this] { post("/bridge/py_echo", "{}", {{app::kTokenHeader, kToken}}); });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(calls_, 4);
  EXPECT_EQ(max_running_, 1);
}

TEST_F(PageServerTest, ServesPagesButNothingOutsideTheFolder) {
  web_.write("app.js", "export {};");
  web_.write("app.css", "body {}");
  httplib::Client client("127.0.0.1", server_.port());
  struct Case {
    const char* path;
    const char* content_type;
  };
  for (const Case& c : {Case{"/index.html", "text/html; charset=utf-8"},
                        Case{"/app.js", "text/javascript; charset=utf-8"},
                        Case{"/app.css", "text/css; charset=utf-8"},
                        Case{"/js/catalog.js", "text/javascript; charset=utf-8"}}) {
    const auto reply = client.Get(c.path);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, 200) << c.path;
    EXPECT_EQ(reply->get_header_value("Content-Type"), c.content_type) << c.path;
    // Pages may be called only from their own origin.
    EXPECT_FALSE(reply->has_header("Access-Control-Allow-Origin")) << c.path;
  }
  EXPECT_EQ(client.Get("/index.html")->body, "<!doctype html><title>Окно</title>");
  EXPECT_EQ(client.Get("/bridge.js")->status, 404);
  EXPECT_EQ(client.Get("/bridge/py_echo")->status, 404);  // operations answer POST only

  const std::string escape = "/../" + outside_.path().filename().string() + "/secret.txt";
  for (const std::string& path :
       {escape, std::string("/%2e%2e/") + outside_.path().filename().string() + "/secret.txt"}) {
    const auto result = client.Get(path.c_str());
    ASSERT_TRUE(result) << path;
    EXPECT_NE(result->body, "personal data") << path;
  }

  for (const char* path : {"/index.html", "/js/catalog.js"}) {
    const auto rebound = client.Get(path, {{"Host", "evil.example"}});
    ASSERT_TRUE(rebound) << path;
    EXPECT_EQ(rebound->status, 403) << path;
  }
}

TEST_F(PageServerTest, TakenPortIsReportedInRussian) {
  app::PageServer second(web_.path(), kToken, [](const std::string&, const Json&, std::stop_token) {
    return std::optional<Json>();
  });
  try {
    second.start(server_.port());
    FAIL() << "the second server bound a taken port";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("порт"), std::string::npos) << error.what();
  }
}

TEST_F(PageServerTest, StopRightAfterStartEndsServing) {
  // The serving thread may not have begun listening yet when stop() comes.
  for (int i = 0; i < 20; ++i) {
    app::PageServer quick(
        web_.path(), kToken,
        [](const std::string&, const Json&, std::stop_token) { return std::optional<Json>(); });
    quick.start(0);
    const int port = quick.port();
    quick.stop();
    httplib::Client client("127.0.0.1", port);
    EXPECT_FALSE(client.Get("/index.html")) << "round " << i;
  }
}

TEST_F(PageServerTest, StopEndsServing) {
  const int port = server_.port();
  server_.stop();
  httplib::Client client("127.0.0.1", port);
  EXPECT_FALSE(client.Get("/index.html"));
}

}  // namespace
}  // namespace docextract::testing
