// The window's page server: WEB_DIR as static files, the generated catalog module
// (page_catalog.h) and POST /bridge/<name>, on the loopback interface only. Only the window
// may call the bridge: every request must name this server in its Host header
// (127.0.0.1:<port> or localhost:<port>), and every bridge call must carry the start-up secret
// in the X-Docextract-Token header; anything else gets status 403. Bridge calls run one at a
// time, in the order they arrive, except those `runs_alongside` names. A page that gives up
// on a call (closes its request) gets the call's `cancelled` requested.
//
//   PageServer server(paths.web_dir, secret, dispatch);
//   server.start(8000);  // throws when the port is taken
//   ...                  // the window works
//   server.stop();       // also done by the destructor
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "text/json.h"

namespace docextract::app {

// Runs the operation `name` with `args`; nothing when there is no such operation.
// `cancelled` is requested when the page leaves before the answer.
using BridgeDispatch = std::function<std::optional<Json>(const std::string& name, const Json& args,
                                                         std::stop_token cancelled)>;
// True for an operation that need not wait for the others to finish.
using BridgeRunsAlongside = std::function<bool(const std::string& name)>;

inline constexpr const char* kTokenHeader = "X-Docextract-Token";
inline constexpr const char* kBridgePrefix = "/bridge/";
// Large enough for the Base64 text of a sizeable scan or PDF.
inline constexpr std::size_t kBridgePayloadMax = std::size_t{300} * 1024 * 1024;

class PageServer {
 public:
  PageServer(std::filesystem::path web_dir, std::string token, BridgeDispatch dispatch,
             BridgeRunsAlongside runs_alongside = {});
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port) and serves on a background thread. Throws
  // std::runtime_error with a Russian message when the folder is missing or the port is taken.
  void start(int port);
  // Stops serving and waits for the background thread; safe to call more than once.
  void stop();
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace docextract::app
