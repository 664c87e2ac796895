// The program's outbound HTTP(S) client (libcurl underneath; this is the only place that
// knows it). One request per call, no state kept between calls.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace docextract::llm {

struct FormPart {
  std::string name;
  std::string data;
  std::string filename;      // empty: an ordinary field
  std::string content_type;  // empty: none sent
};

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;             // sent as is when `form` is empty
  std::vector<FormPart> form;   // non-empty: multipart/form-data body
  long connect_timeout_ms = 0;  // 0: libcurl's default
  long total_timeout_ms = 0;    // 0: no overall limit
  // PEM file whose certificates are trusted in addition to the system store.
  std::string extra_ca_file;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Value of a header (case-insensitive name), "" when absent.
  std::string header(const std::string& name) const;
};

// Raised when no HTTP reply came (bad URL, connection refused, TLS failure, time limit).
// The message is Russian and names the host that failed.
class HttpError : public std::runtime_error {
 public:
  // What kind of failure it was; callers that retry use it to tell a passing network fault
  // from a request that can never succeed.
  enum class Kind { other, bad_request, connect, timeout, tls };

  using std::runtime_error::runtime_error;
  HttpError(const std::string& message, Kind kind) : std::runtime_error(message), kind_(kind) {}

  Kind kind() const { return kind_; }
  // A connection failure or a time limit: sending again may succeed.
  bool transient() const { return kind_ == Kind::connect || kind_ == Kind::timeout; }

 private:
  Kind kind_ = Kind::other;
};

HttpResponse http_send(const HttpRequest& request);

// The URL as it may be shown to a user: scheme, host, port and path, without any user name,
// password, query or fragment. An address that cannot be parsed comes back unchanged.
std::string url_for_display(const std::string& url);

}  // namespace docextract::llm
