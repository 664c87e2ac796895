// What goes on the wire to the OpenAI-style providers when a picture is attached: the body is
// streamed from the stored file (or the rendered page in memory), and must be byte for byte
// the JSON text that holds the whole Base64 data URL.
#include <gtest/gtest.h>

#include <string>

#include "llm_test_support.h"
#include "service/ai_service.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"
#include "text/base64.h"

namespace docextract {
namespace {

using testing::chat_completion_reply;
using testing::FakeHttpServer;
using testing::random_bytes;
using testing::TempDir;

// The one user message with the picture inline, built as a whole.
Json inline_messages(const std::string& prompt, const std::string& mime_type,
                     const std::string& picture) {
  Json text_part = Json::object();
  text_part["type"] = "text";
  text_part["text"] = prompt;
  Json image_part = Json::object();
  image_part["type"] = "image_url";
  image_part["image_url"] =
      Json{{"url", "data:" + mime_type + ";base64," + text::base64_encode(picture)}};
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = Json::array({std::move(text_part), std::move(image_part)});
  return Json::array({std::move(message)});
}

// The request body each provider sends, in its member order.
std::string inline_body(const std::string& provider, const Json& messages) {
  Json body = Json::object();
  if (provider == "llama") {
    body["model"] = "default";
    body["messages"] = messages;
    body["temperature"] = 0.2;
  } else {
    body["model"] = provider == "lmstudio" ? "local-model" : "gpt-4o";
    body["messages"] = messages;
    body["temperature"] = 0.2;
    body["max_tokens"] = 4000;
  }
  return dump_lenient(body);
}

service::AIService service_for(const std::string& provider, const FakeHttpServer& server) {
  return service::AIService({{"ai_provider", provider},
                             {"ai_model", provider == "llama" ? "" : "gpt-4o"},
                             {"ai_endpoint", server.url() + "/v1"},
                             {"ai_endpoint_lmstudio", server.url() + "/v1"},
                             {"ai_endpoint_llama", server.url()}});
}

// The data URL's picture as the server decodes it from the body it received.
std::string picture_received(const testing::RecordedRequest& request) {
  const std::string url = request.json()["messages"][0]["content"][1]["image_url"]["url"];
  return text::base64_decode(url.substr(url.find(',') + 1));
}

TEST(ProviderWireTest, StreamedBodyIsTheWholeTextByteForByte) {
  TempDir dir;
  // Crosses block boundaries of the encoder and is not a multiple of 3.
  const std::string picture = random_bytes(200'003, 11);
  const auto path = dir.write("a1b2_скан.jpg", picture);
  // Quotes, Cyrillic and a byte that is not UTF-8, as a prompt might carry.
  const std::string prompt = "Извлеки \"реквизиты\"\n\ttab \xff конец";
  for (const std::string provider : {"openai", "lmstudio", "llama"}) {
    for (const bool stored : {true, false}) {
      SCOPED_TRACE(provider + (stored ? " stored file" : " bytes in memory"));
      FakeHttpServer server;
      server.script({chat_completion_reply("ok")});
      const service::ImageSource image = stored ? service::ImageSource{.path = path.string()}
                                                : service::ImageSource{.bytes = picture};
      service::ChatResult result = service_for(provider, server).chat(prompt, &image, "image/jpeg");
      ASSERT_TRUE(result.success) << result.error;
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), 1u);
      const std::string expected =
          inline_body(provider, inline_messages(prompt, "image/jpeg", picture));
      EXPECT_TRUE(requests[0].body == expected) << "the streamed body differs";
      EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(expected.size()));
      EXPECT_EQ(requests[0].header("Transfer-Encoding"), "");
    }
  }
}

// A document read page by page: the prompt, then its parts in page order, texts next to each
// other joined, each picture an image part of the one user message, streamed in its place.
TEST(ProviderWireTest, PagesGoAsPartsOfOneMessageInPageOrder) {
  const std::string one = random_bytes(70'001, 1);
  const std::string two = random_bytes(3, 2);
  const std::string four = random_bytes(400'000, 4);
  std::vector<service::PayloadPart> parts = {
      {.page = 1, .text = "--- Страница 1 ---"},
      {.page = 1, .mime_type = "image/png", .image = {.bytes = one}},
      {.page = 2, .text = "--- Страница 2 ---"},
      {.page = 2, .mime_type = "image/jpeg", .image = {.bytes = two}},
      {.page = 3, .text = "--- Страница 3 ---\nИНН 7701234567"},
      {.page = 4, .text = "--- Страница 4 ---"},
      {.page = 4, .mime_type = "image/png", .image = {.bytes = four}},
  };
  const auto text_part = [](const std::string& text) {
    Json part = Json::object();
    part["type"] = "text";
    part["text"] = text;
    return part;
  };
  const auto image_part = [](const std::string& mime_type, const std::string& bytes) {
    Json part = Json::object();
    part["type"] = "image_url";
    part["image_url"] =
        Json{{"url", "data:" + mime_type + ";base64," + text::base64_encode(bytes)}};
    return part;
  };
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = Json::array(
      {text_part("Извлеки"), text_part("--- Страница 1 ---"), image_part("image/png", one),
       text_part("--- Страница 2 ---"), image_part("image/jpeg", two),
       text_part("--- Страница 3 ---\nИНН 7701234567\n--- Страница 4 ---"),
       image_part("image/png", four)});
  const Json messages = Json::array({std::move(message)});
  for (const std::string provider : {"openai", "lmstudio", "llama"}) {
    SCOPED_TRACE(provider);
    FakeHttpServer server;
    server.script({chat_completion_reply("ok")});
    const service::ChatResult result =
        service_for(provider, server).chat("Извлеки", nullptr, {}, {}, parts);
    ASSERT_TRUE(result.success) << result.error;
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(server.requests()[0].body == inline_body(provider, messages))
        << "the streamed body differs";
  }
}

TEST(ProviderWireTest, LargeStoredPictureArrivesWhole) {
  TempDir dir;
  const std::string picture = random_bytes(6 * 1024 * 1024 + 1, 5);
  const auto path = dir.write("photo.png", picture);
  FakeHttpServer server;
  server.script({chat_completion_reply("ok")});
  const service::ImageSource image{.path = path.string()};
  service::ChatResult result = service_for("llama", server).chat("p", &image, "image/png");
  ASSERT_TRUE(result.success) << result.error;
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(picture_received(server.requests()[0]) == picture);
}

TEST(ProviderWireTest, RetriesSendTheSameStreamedBody) {
  const std::string picture = random_bytes(100'000, 3);
  FakeHttpServer server;
  server.script({testing::reply(503, "{}"), chat_completion_reply("ok")});
  const service::ImageSource image{.bytes = picture};
  service::ChatResult result = service_for("openai", server).chat("p", &image, "image/png");
  ASSERT_TRUE(result.success) << result.error;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].body == requests[0].body);
  EXPECT_TRUE(picture_received(requests[1]) == picture);
}

TEST(ProviderWireTest, PictureThatCannotBeReadFailsBeforeAnythingIsSent) {
  TempDir dir;
  for (const std::string provider : {"openai", "lmstudio", "llama"}) {
    SCOPED_TRACE(provider);
    FakeHttpServer server;
    server.script({chat_completion_reply("ok")});
    const service::ImageSource image{.path = (dir / "gone.jpg").string()};
    service::ChatResult result = service_for(provider, server).chat("p", &image, "image/jpeg");
    EXPECT_FALSE(result.success);
    EXPECT_NE(result.error.find("gone.jpg"), std::string::npos) << result.error;
    EXPECT_EQ(server.request_count(), 0u);
  }
}

}  // namespace
}  // namespace docextract
