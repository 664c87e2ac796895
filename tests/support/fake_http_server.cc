#include "support/fake_http_server.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace docextract::testing {

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

Json RecordedRequest::json() const { return Json::parse(body); }

ScriptedReply chat_completion_reply(const std::string& content) {
  Json reply = {
      {"id", "chatcmpl-test"},
      {"object", "chat.completion"},
      {"choices", Json::array({{{"index", 0},
                                {"message", {{"role", "assistant"}, {"content", content}}},
                                {"finish_reason", "stop"}}})}};
  ScriptedReply scripted;
  scripted.body = reply.dump();
  return scripted;
}

FakeHttpServer::FakeHttpServer() : server_(std::make_unique<httplib::Server>()) { start(); }

FakeHttpServer::FakeHttpServer(const TlsFiles& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str())),
      tls_(true) {
  start();
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  end_kept_connections();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// The server's side of a connection is a socket of this process whose local port is the
// server's (no other socket can have it while the server listens on it) and that is not the
// listening socket. Shutting its reading side makes the waiting server thread see the end of
// the connection at once; a reply being written still goes out.
void FakeHttpServer::end_kept_connections() const {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  const int own = dirfd(fds);
  while (const dirent* entry = readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || end == entry->d_name || fd == own) continue;
    struct stat info {};
    if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.ss_family != AF_INET) {
      continue;
    }
    if (ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port) != port_) continue;
    int listening = 0;
    socklen_t size = sizeof(listening);
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
        listening != 0) {
      continue;
    }
    shutdown(static_cast<int>(fd), SHUT_RD);
  }
  closedir(fds);
}

std::string FakeHttpServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeHttpServer::script(std::vector<ScriptedReply> replies) {
  std::lock_guard lock(mutex_);
  replies_ = std::move(replies);
  next_ = 0;
}

void FakeHttpServer::script_path(const std::string& path, std::vector<ScriptedReply> replies) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < path_replies_.size(); ++i) {
    if (path_replies_[i].first == path) {
      path_replies_[i].second = std::move(replies);
      path_next_[i] = 0;
      return;
    }
  }
  path_replies_.emplace_back(path, std::move(replies));
  path_next_.push_back(0);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

size_t FakeHttpServer::open_connections() const {
  // Lines of /proc/net/tcp: "sl local_address rem_address st ...", addresses as hex
  // "0100007F:1F90"; state 01 is ESTABLISHED. The server's side of a connection is the one whose
  // local port is the server's; once the client has closed it, it waits in CLOSE_WAIT (08).
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || state != "01") continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port_) ++count;
  }
  return count;
}

ScriptedReply FakeHttpServer::next_reply(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < path_replies_.size(); ++i) {
    auto& list = path_replies_[i].second;
    if (path_replies_[i].first == path && !list.empty()) {
      size_t at = std::min(path_next_[i], list.size() - 1);
      ++path_next_[i];
      return list[at];
    }
  }
  if (replies_.empty()) {
    ScriptedReply missing;
    missing.status = 404;
    missing.body = R"({"error":"not scripted"})";
    return missing;
  }
  size_t at = std::min(next_, replies_.size() - 1);
  ++next_;
  return replies_[at];
}

void FakeHttpServer::start() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded{req.method, req.path, req.body, {}, {}};
    for (const auto& [key, value] : req.headers) recorded.headers.emplace_back(key, value);
    for (const auto& [name, file] : req.files) {
      recorded.parts.push_back({name, file.filename, file.content, file.content_type});
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(recorded);
    }
    ScriptedReply reply = next_reply(req.path);
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      stopping_changed_.wait_for(lock, reply.delay, [this] { return stopping_; });
    }
    res.status = reply.status;
    for (const auto& [key, value] : reply.headers) res.set_header(key, value);
    if (reply.drop_connection) {
      res.set_chunked_content_provider(reply.content_type,
                                       [](size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.set_content(reply.body, reply.content_type.c_str());
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Connections stay open between requests, as the services keep them (the client reuses
  // them), but idle ones close after a second; stopping the server ends them at once.
  server_->set_keep_alive_timeout(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace docextract::testing
