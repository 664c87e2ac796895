// Cost of reading the settings for one request on a desktop with a real keyring (run it under
// scripts/with-keyring.sh): the credential store's lookup on the kept connection, and
// load_settings, which asks the store once per state of the settings file.
#include <benchmark/benchmark.h>

#include <string>

#include "app/credential_store.h"
#include "app/settings_store.h"
#include "support/temp_dir.h"
#include "text/random_id.h"

namespace docextract::app {
namespace {

CredentialStoreId bench_entry() {
  CredentialStoreId id;
  id.value = "ai_api_key-bench-" + text::uuid4_hex();
  return id;
}

void BM_CredentialLookup(benchmark::State& state) {
  const CredentialStore store(bench_entry());
  store.store("sk-bench");
  for (auto _ : state) benchmark::DoNotOptimize(store.lookup());
  store.remove();
}
BENCHMARK(BM_CredentialLookup)->Unit(benchmark::kMillisecond);

void BM_LoadSettings(benchmark::State& state) {
  const CredentialStore store(bench_entry());
  store.store("sk-bench");
  testing::TempDir dir;
  const auto path = dir.write("ai_settings.json", R"({"ai_provider": "openai"})");
  for (auto _ : state) benchmark::DoNotOptimize(load_settings(path, store));
  store.remove();
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace docextract::app
BENCHMARK_MAIN();
