// A real HTTP(S) server on 127.0.0.1 that stands in for a model provider in tests. It records
// every request and answers with the replies a test scripts, in order (the last scripted
// reply repeats once the list runs out).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "text/json.h"

namespace httplib {
class Server;
}

namespace docextract::testing {

struct RecordedRequest {
  std::string method;
  std::string path;  // without the query
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Multipart parts, when the request was multipart/form-data: name → (filename, content).
  struct Part {
    std::string name, filename, content, content_type;
  };
  std::vector<Part> parts;

  std::string header(const std::string& name) const;  // "" when absent (case-insensitive)
  Json json() const;                                  // body parsed as JSON
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // How long the server waits before answering; cut short when the server stops, so that a
  // test may script a reply far slower than any limit it checks without waiting it out.
  std::chrono::milliseconds delay{0};
  std::vector<std::pair<std::string, std::string>> headers;
  // Sends the status line and headers, then closes the connection before the body: the
  // client sees a transfer cut off by the network.
  bool drop_connection = false;
};

// A Chat Completions reply whose first choice carries `content`.
ScriptedReply chat_completion_reply(const std::string& content);

struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

class FakeHttpServer {
 public:
  FakeHttpServer();                              // plain HTTP
  explicit FakeHttpServer(const TlsFiles& tls);  // HTTPS with the given certificate
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https).
  std::string url() const;

  void script(std::vector<ScriptedReply> replies);
  // Per-path scripting: requests whose path equals `path` take these replies instead.
  void script_path(const std::string& path, std::vector<ScriptedReply> replies);
  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // Connections a client holds open to this server right now (as the system sees them: a
  // connection its client has closed no longer counts, even while a reply is still delayed).
  size_t open_connections() const;

 private:
  void start();
  void end_kept_connections() const;
  ScriptedReply next_reply(const std::string& path);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::vector<ScriptedReply> replies_;
  size_t next_ = 0;
  std::vector<std::pair<std::string, std::vector<ScriptedReply>>> path_replies_;
  std::vector<size_t> path_next_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace docextract::testing
