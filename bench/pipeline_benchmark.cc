// Time of one whole extraction (a text file through extract_company) against a provider
// that answers at once: the program's own overhead around a model call.
#include <benchmark/benchmark.h>

#include <string>

#include "service/ai_service.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace docextract {
namespace {

void BM_ExtractCompanyFromTextFile(benchmark::State& state) {
  testing::FakeHttpServer server;
  server.script({testing::chat_completion_reply(
      R"({"name": "ООО \"Ромашка\"", "inn": "7701234567", "kpp": "770101001"})")});
  testing::TempDir dir;
  const std::string path =
      dir.write("company.txt",
                "Общество с ограниченной ответственностью «Ромашка»\r\n"
                "ИНН 7701234567, КПП 770101001\r\nр/с 40702810900000000001 в АО «Банк»\r\n")
          .string();
  Json settings = Json::object();
  settings["ai_provider"] = "openai";
  settings["ai_api_key"] = "test-key";
  settings["ai_endpoint"] = server.url() + "/v1";
  const service::AIService ai(settings);

  for (auto _ : state) {
    service::ExtractionResult result = ai.extract_company(path);
    if (!result.success) {
      state.SkipWithError(result.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(result.data);
  }
}

BENCHMARK(BM_ExtractCompanyFromTextFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace docextract

BENCHMARK_MAIN();
