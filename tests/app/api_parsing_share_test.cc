// Cheap documents that would take a parsing turn for a minute are stopped early, and one
// client never holds more than its share of the turns: an ordinary document from another
// client is read at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "api_limits_support.h"
#include "support/hostile_documents.h"
#include "support/minimal_pdf.h"

namespace docextract::app {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

std::string pdf_request(const std::string& name, const std::string& pdf) {
  const std::string body = testing::multipart_body(name, pdf);
  return testing::multipart_head("/api/extract_company", static_cast<long long>(body.size())) +
         body;
}

TEST(ApiParsingShareTest, FormBombsDoNotKeepOrdinaryDocumentsWaiting) {
  testing::FakeHttpServer provider;
  provider.script({testing::chat_completion_reply(R"({"ok": 1})")});
  LimitedApi api(provider.url());
  // 30 forms, each drawing the next twice: a few KB that would take minutes to draw out.
  const std::string bomb = pdf_request("forms.pdf", testing::nested_forms_pdf(30, 2));
  std::vector<std::future<int>> bombs;
  for (int i = 0; i < 8; ++i) {
    bombs.push_back(std::async(std::launch::async, [&] {
      testing::RawConnection client(api.port, "127.0.0.20");
      if (!client.send(bomb)) return 0;
      return testing::status_of(client.read_reply(seconds(280)));
    }));
  }
  std::this_thread::sleep_for(seconds(1));

  const auto started = steady_clock::now();
  testing::RawConnection client(api.port, "127.0.0.21");
  ASSERT_TRUE(client.send(
      pdf_request("card.pdf", testing::make_pdf({testing::text_page("INN 7701234567")}))));
  const std::string reply = client.read_reply(seconds(120));
  const auto waited = steady_clock::now() - started;
  EXPECT_EQ(testing::status_of(reply), 200) << reply;
  // Behind eight bombs holding every turn for their 60 s it waited 44–59 s; now a few seconds
  // at most, with room for a sanitizer build on a loaded machine.
  EXPECT_LT(waited, seconds(20));
  RecordProperty(
      "ordinary_pdf_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));

  for (auto& status : bombs) {
    const int code = status.get();
    EXPECT_EQ(code, 500) << "a bomb is refused as the document it is";
  }
  EXPECT_TRUE(testing::becomes_true([&] { return api.stored_files() == 0; }, seconds(10)));
}

}  // namespace
}  // namespace docextract::app
