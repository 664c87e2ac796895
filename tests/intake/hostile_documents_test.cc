#include "support/hostile_documents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "intake/intake_error.h"
#include "service/ai_service.h"
#include "support/temp_dir.h"

namespace docextract {
namespace {

using testing::HostileDocument;
using testing::TempDir;

// Far above what any of them takes when refused early (milliseconds) and far below what the
// unbounded readers took (a minute of CPU, or the machine's memory), with room for a
// sanitizer build on a loaded machine.
constexpr auto kGenerousLimit = std::chrono::seconds(20);

TEST(HostileDocuments, EachIsRefusedWithItsCauseOrReadWhole) {
  const service::AIService ai(Json::object());
  for (const HostileDocument& document : testing::hostile_documents()) {
    TempDir dir;
    const std::string path = dir.write(document.file_name, document.bytes).string();
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    service::DocumentPayload payload;
    try {
      payload = ai.process_file_for_ai(path);
    } catch (const intake::IntakeError& failure) {
      error = failure.what();
    }
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_LT(took, kGenerousLimit) << document.name;
    if (document.expect_success) {
      EXPECT_EQ(error, "") << document.name;
      EXPECT_EQ(payload.type, "text") << document.name;
      EXPECT_FALSE(payload.data.empty()) << document.name;
    } else {
      EXPECT_EQ(error.rfind(document.expected_error_prefix, 0), 0u)
          << document.name << ": " << error;
    }
  }
}

}  // namespace
}  // namespace docextract
