// What a request holds while it waits for a model: the text of a document is cut to what the
// model receives where it is read, so a small upload that inflates to a huge text costs the
// program next to nothing, however many of them wait at once.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api_limits_support.h"
#include "api_test_support.h"
#include "app/api_server.h"
#include "service/document_payload.h"
#include "support/hostile_documents.h"
#include "text/unicode.h"

namespace docextract::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kTextHeading = "\n\nТекст документа:\n";

// A small DOCX whose one text run inflates to `chars` characters (63 million: about 65 KB).
std::string huge_text_docx(size_t chars) {
  return testing::repeated_body_docx(
      "<w:p><w:r><w:t>" + std::string(chars, 'A') + "</w:t></w:r></w:p>", 1);
}

// Resident memory of this process now, and at its highest so far, in bytes.
size_t status_kilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size())) * 1024;
  }
  return 0;
}
size_t resident_bytes() { return status_kilobytes("VmRSS:"); }
size_t peak_resident_bytes() { return status_kilobytes("VmHWM:"); }
// Starts the peak over from the memory resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

httplib::Result post_document(int port, const std::string& name, const std::string& content) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(300, 0);
  return client.Post("/api/extract_company",
                     httplib::MultipartFormDataItems{{"file", content, name, ""}});
}

TEST(ApiDocumentMemoryTest, HugeTextIsCutWhereItIsRead) {
  const std::string docx = huge_text_docx(63'000'000);
  ASSERT_LT(docx.size(), size_t{200} * 1024);
  testing::FakeHttpServer provider;
  provider.script({testing::chat_completion_reply(R"({"company_name": "Ромашка"})")});
  ApiBase base(provider);
  RunningApi api(base.paths);
  httplib::Client client = api.client();
  // A first request starts the workers and the provider's connection, so that what the
  // second one costs is its own.
  ASSERT_EQ(client
                .Post("/api/extract_company",
                      httplib::MultipartFormDataItems{{"file", "ООО", "a.txt", ""}})
                ->status,
            200);
  reset_peak();
  const size_t before = resident_bytes();

  const auto reply = post_document(api.port(), "huge.docx", docx);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(Json::parse(reply->body)["success"], true) << reply->body;

  const std::string prompt =
      provider.requests().back().json()["messages"][0]["content"].get<std::string>();
  const size_t heading = prompt.find(kTextHeading);
  ASSERT_NE(heading, std::string::npos);
  const std::string sent = prompt.substr(heading + kTextHeading.size());
  EXPECT_EQ(text::count_code_points(sent), service::kMaxDocumentChars);
  EXPECT_EQ(sent, std::string(service::kMaxDocumentChars, 'A'));
  // 63 MB when the whole text came into the program.
  const size_t growth = peak_resident_bytes() - before;
  RecordProperty("peak_growth_bytes", std::to_string(growth));
  EXPECT_LT(growth, size_t{16} << 20);
  EXPECT_EQ(testing::count_files(base.paths.upload_dir), 0u);
}

// A crowd of such uploads from several clients while the model takes seconds: every one is
// answered, the program's memory stays far below what their texts would take, and a small
// request is served meanwhile.
TEST(ApiDocumentMemoryTest, CrowdOfHugeTextsWaitingForTheModel) {
  constexpr int kUploads = 100;
  const std::string body = testing::multipart_body("huge.docx", huge_text_docx(8'000'000));
  const std::string request =
      testing::multipart_head("/api/extract_company", static_cast<long long>(body.size())) + body;
  SlowProvider provider(seconds(4));
  LimitedApi api(provider.url());
  reset_peak();
  const size_t before = resident_bytes();

  std::vector<std::future<int>> statuses;
  for (int i = 0; i < kUploads; ++i) {
    statuses.push_back(std::async(std::launch::async, [&, i] {
      const std::string source = "127.0.0." + std::to_string(10 + i % 5);
      testing::RawConnection client(api.port, source.c_str());
      if (!client.send(request)) return 0;
      return testing::status_of(client.read_reply(seconds(280)));
    }));
  }
  std::this_thread::sleep_for(seconds(1));
  testing::RawConnection small(api.port, "127.0.0.9");
  ASSERT_TRUE(small.send(extraction_request("ООО Ромашка")));
  EXPECT_EQ(testing::status_of(small.read_reply(seconds(120))), 200);

  int answered = 0;
  for (auto& status : statuses) {
    const int code = status.get();
    EXPECT_TRUE(code == 200 || code == 503) << code;
    answered += code == 200 || code == 503 ? 1 : 0;
  }
  EXPECT_EQ(answered, kUploads);
  // Their texts alone would take 800 MB; what stays is their cut texts and the connections.
  const size_t growth = peak_resident_bytes() - before;
  RecordProperty("peak_growth_bytes", std::to_string(growth));
  EXPECT_LT(growth, size_t{128} << 20);
  EXPECT_TRUE(testing::becomes_true([&] { return api.stored_files() == 0; }, seconds(10)));
}

}  // namespace
}  // namespace docextract::app
