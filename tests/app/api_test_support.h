// A running API for tests: a base directory whose settings send every model call to a fake
// provider, and the server on a free loopback port.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <thread>

#include "app/api_server.h"
#include "app/paths.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace docextract::app {

// A base directory with uploads and settings that send every model call to a fake provider.
class ApiBase {
 public:
  explicit ApiBase(const testing::FakeHttpServer& provider) : paths(Paths::under(dir.path())) {
    std::filesystem::create_directory(paths.upload_dir);
    testing::write_file(paths.settings_path, Json{{"ai_provider", "openai"},
                                                  {"ai_api_key", "test-key"},
                                                  {"ai_endpoint", provider.url() + "/v1"}}
                                                 .dump());
  }
  testing::TempDir dir;
  Paths paths;
};

// The API on a free loopback port, served on a thread of its own; `service` for the service
// mode's routes and options.
class RunningApi {
 public:
  explicit RunningApi(const Paths& paths) : RunningApi(paths, ApiServiceOptions{}) {}
  RunningApi(const Paths& paths, ApiServiceOptions service) : server_(paths, {}, service) {
    port_ = server_.bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_.listen(); });
  }
  ~RunningApi() {
    server_.stop();
    thread_.join();
  }
  httplib::Client client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    return client;
  }
  int port() const { return port_; }

 private:
  ApiServer server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace docextract::app
