// A base folder (with uploads), a home folder and a fake model provider for the window's
// operations. The API key store is pointed at a bus name nobody owns, so tests never touch a
// real keyring entry.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace docextract::testing {

class BridgeFixture {
 public:
  BridgeFixture() {
    std::filesystem::create_directories(base.path() / "uploads");
    context.paths = app::Paths::under(base.path());
    context.home_dir = home.path();
    context.credentials.service_bus_name = "org.docextract.test.NoSecretService";
    context.credentials.time_limit = std::chrono::milliseconds(2000);
  }

  // Settings that send every document to `provider` as an LM Studio endpoint.
  void use_provider(const FakeHttpServer& provider) const {
    write_file(
        context.paths.settings_path,
        R"({"ai_provider": "lmstudio", "ai_endpoint_lmstudio": ")" + provider.url() + R"(/v1"})");
  }

  std::vector<std::string> uploads_left() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(context.paths.upload_dir)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempDir base;
  TempDir home;
  app::BridgeContext context;
};

}  // namespace docextract::testing
