// A caller that goes away (its stop token is requested) ends the model call at once: the request
// under way is abandoned and its connection closed, a pause before a retry ends, and no call is
// begun after the stop. Providers are slow fakes on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "llm/http_client.h"
#include "llm_test_support.h"
#include "service/ai_service.h"
#include "support/fake_http_server.h"

namespace docextract {
namespace {

using Clock = std::chrono::steady_clock;
using testing::chat_completion_reply;
using testing::FakeHttpServer;
using testing::ScriptedReply;

// Far below the minute a slow fake takes to answer, and wide enough for a sanitizer build on a
// loaded machine.
constexpr auto kPromptly = std::chrono::seconds(5);
constexpr auto kNeverInTime = std::chrono::seconds(60);

service::AIService service_for(const std::string& provider, const FakeHttpServer& server) {
  service::AIService service({{"ai_provider", provider},
                              {"ai_api_key", "key"},
                              {"ai_endpoint", server.url() + "/v1"},
                              {"ai_endpoint_lmstudio", server.url() + "/v1"},
                              {"ai_endpoint_llama", server.url()}});
  service.gigachat_options.oauth_url = server.url() + "/api/v2/oauth";
  service.gigachat_options.api_base = server.url() + "/api/v1";
  return service;
}

// Waits until `condition` holds, at most `limit`; whether it came to hold.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// What a stopper saw: when it requested the stop, and how many connections the server had open
// just before.
struct StopSeen {
  Clock::time_point at;
  size_t open_connections = 0;
};

// Requests a stop once `requests` requests have reached the server.
std::jthread stop_after_requests(const FakeHttpServer& server, size_t requests,
                                 std::stop_source& stop, StopSeen& seen) {
  return std::jthread([&server, requests, &stop, &seen] {
    eventually([&] { return server.request_count() >= requests; }, std::chrono::seconds(30));
    seen.open_connections = server.open_connections();
    seen.at = Clock::now();
    stop.request_stop();
  });
}

TEST(CancellationTest, StopDuringASlowReplyEndsTheCallAndClosesTheConnection) {
  for (const std::string provider : {"openai", "lmstudio", "llama"}) {
    SCOPED_TRACE(provider);
    FakeHttpServer server;
    ScriptedReply late = chat_completion_reply("too late");
    late.delay = kNeverInTime;
    server.script({late});
    service::AIService service = service_for(provider, server);
    std::stop_source stop;
    service.cancel = stop.get_token();
    StopSeen seen;
    std::jthread stopper = stop_after_requests(server, 1, stop, seen);

    const service::ImageSource picture{.bytes = "\x89PNG picture"};
    service::ChatResult result = service.chat("p", &picture, "image/png");
    const auto returned_at = Clock::now();
    stopper.join();

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, llm::kCancelledMessage);
    EXPECT_LT(returned_at - seen.at, kPromptly);
    EXPECT_EQ(seen.open_connections, 1u);
    EXPECT_TRUE(eventually([&] { return server.open_connections() == 0; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(kPromptly)))
        << "the provider's connection is still open";
    EXPECT_EQ(server.request_count(), 1u);  // a stop is not retried
  }
}

TEST(CancellationTest, TheNextCallOnTheSameThreadIsNotTouchedByAnEarlierStop) {
  // A thread keeps its connection machinery from one call to the next: the wake-up a stop left
  // behind must not end or fail the following call.
  FakeHttpServer server;
  ScriptedReply late = chat_completion_reply("too late");
  late.delay = kNeverInTime;
  ScriptedReply slow = chat_completion_reply("answered");
  slow.delay = std::chrono::milliseconds(300);
  server.script({late, slow});
  service::AIService service = service_for("openai", server);
  std::stop_source stop;
  service.cancel = stop.get_token();
  StopSeen seen;
  std::jthread stopper = stop_after_requests(server, 1, stop, seen);
  EXPECT_EQ(service.chat("p").error, llm::kCancelledMessage);
  stopper.join();

  service.cancel = std::stop_token();
  const service::ChatResult result = service.chat("p");
  EXPECT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.response.value_or(""), "answered");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(CancellationTest, NoCallIsBegunAfterTheStop) {
  for (const std::string provider : {"openai", "lmstudio", "llama", "gigachat"}) {
    SCOPED_TRACE(provider);
    FakeHttpServer server;
    server.script({chat_completion_reply("ok")});
    service::AIService service = service_for(provider, server);
    std::stop_source stop;
    service.cancel = stop.get_token();
    stop.request_stop();

    const service::ImageSource picture{.bytes = "picture"};
    service::ChatResult through_chat = service.chat("p", &picture, "image/png");
    service::ChatResult through_adapter = provider == "gigachat" ? service._chat_gigachat("p")
                                          : provider == "llama"
                                              ? service._chat_llama("p", &picture, "image/png")
                                              : service._chat_openai("p", &picture, "image/png");

    EXPECT_EQ(through_chat.error, llm::kCancelledMessage);
    EXPECT_FALSE(through_adapter.success);
    EXPECT_NE(through_adapter.error.find(llm::kCancelledMessage), std::string::npos)
        << through_adapter.error;
    EXPECT_EQ(server.request_count(), 0u);
  }
}

TEST(CancellationTest, StopEndsThePauseBeforeARetry) {
  FakeHttpServer server;
  ScriptedReply busy = testing::reply(503, "{}");
  busy.headers = {{"Retry-After", "30"}};  // honoured: up to a minute is
  server.script({busy, chat_completion_reply("too late")});
  service::AIService service = service_for("openai", server);
  std::stop_source stop;
  service.cancel = stop.get_token();
  StopSeen seen;
  std::jthread stopper = stop_after_requests(server, 1, stop, seen);

  service::ChatResult result = service.chat("p");
  const auto returned_at = Clock::now();
  stopper.join();

  EXPECT_EQ(result.error, llm::kCancelledMessage);
  EXPECT_LT(returned_at - seen.at, kPromptly);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(ProviderReplyLimitTest, OversizeReplyIsAFailureRecord) {
  for (const std::string provider : {"openai", "llama"}) {
    SCOPED_TRACE(provider);
    FakeHttpServer server;
    // Valid JSON, a reply a model could send, just too much of it.
    server.script({chat_completion_reply(std::string(llm::kMaxReplyBytes, 'x'))});
    service::ChatResult result = service_for(provider, server).chat("p");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "Ответ от 127.0.0.1:" + std::to_string(server.port()) +
                                " слишком большой: допускается не более 16 МБ");
    EXPECT_EQ(server.request_count(), 1u);
  }
}

}  // namespace
}  // namespace docextract
