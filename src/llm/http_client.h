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
  std::string body;            // sent as is when `form` is empty
  std::vector<FormPart> form;  // non-empty: multipart/form-data body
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
  using std::runtime_error::runtime_error;
};

HttpResponse http_send(const HttpRequest& request);

}  // namespace docextract::llm
