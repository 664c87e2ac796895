// Documents made to hurt a reader, sent through the API as any client could: each gets its
// answer, the server stays up and small, and no copy stays behind.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api_test_support.h"
#include "support/hostile_documents.h"

namespace docextract::app {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps up to 256 MB of freed memory in quarantine before reusing it.
constexpr long kMaxPeakRssKb = (300 + 256) * 1024;
#else
constexpr long kMaxPeakRssKb = 300 * 1024;
#endif

size_t files_in(const std::filesystem::path& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// The peak resident memory of this process (the server runs in it), from the kernel.
long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

httplib::Result post(const RunningApi& api, const testing::HostileDocument& doc) {
  httplib::Client client = api.client();
  client.set_read_timeout(120, 0);
  return client.Post("/api/extract_company",
                     httplib::MultipartFormDataItems{
                         {"file", doc.bytes, doc.file_name, "application/octet-stream"}});
}

TEST(HostileDocumentsApiTest, EachGetsItsAnswerAndNothingStays) {
  testing::FakeHttpServer provider;
  provider.script({testing::chat_completion_reply(R"({"ИНН": "7701234567"})")});
  ApiBase base(provider);
  RunningApi api(base.paths);

  for (const testing::HostileDocument& doc : testing::hostile_documents()) {
    httplib::Result reply = post(api, doc);
    ASSERT_TRUE(reply) << doc.name << ": no answer";
    const Json body = Json::parse(reply->body);
    if (doc.expect_success) {
      EXPECT_EQ(reply->status, 200) << doc.name << ": " << reply->body;
      EXPECT_EQ(body["success"], true) << doc.name;
    } else {
      EXPECT_EQ(reply->status, 500) << doc.name << ": " << reply->body;
      EXPECT_EQ(body["success"], false) << doc.name;
      EXPECT_TRUE(body["error"].get<std::string>().starts_with(doc.expected_error_prefix))
          << doc.name << ": " << body["error"];
    }
    EXPECT_EQ(files_in(base.paths.upload_dir), 0u) << doc.name;
  }
  // Everything hostile was read by workers; the server only ever held the uploads' pieces.
  EXPECT_LT(peak_rss_kb(), kMaxPeakRssKb);
}

TEST(HostileDocumentsApiTest, FourDomBombsAtOnceAreAllRefused) {
  testing::FakeHttpServer provider;
  provider.script({testing::chat_completion_reply("{}")});
  ApiBase base(provider);
  RunningApi api(base.paths);
  testing::HostileDocument bomb;
  for (const testing::HostileDocument& doc : testing::hostile_documents()) {
    if (doc.file_name.ends_with(".docx")) bomb = doc;
  }
  ASSERT_FALSE(bomb.bytes.empty());

  std::vector<int> statuses(4, 0);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < statuses.size(); ++i) {
    clients.emplace_back([&, i] {
      if (httplib::Result reply = post(api, bomb)) statuses[i] = reply->status;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(statuses, std::vector<int>(4, 500));
  EXPECT_EQ(files_in(base.paths.upload_dir), 0u);
  EXPECT_LT(peak_rss_kb(), kMaxPeakRssKb);
  // And the server is still there for an ordinary document.
  testing::HostileDocument note{"note", "note.txt", "ИНН 7701234567", "", true};
  httplib::Result reply = post(api, note);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
}

}  // namespace
}  // namespace docextract::app
