// The program's outbound HTTP(S) client (libcurl underneath; only this client knows it: the
// transfer in http_client.cc, libcurl's handles in curl_handles.h, its failures turned into
// HttpError in transfer_failure.h). One request per call, no state kept between calls.
//
// A large body need not exist in memory: a BodySource hands it out piece by piece while it
// is sent, with its length known up front. A request can be abandoned from another thread
// through its stop token, and a reply is never read past kMaxReplyBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace docextract::llm {

// The most a reply may bring, headers and body together; a larger one is cut off.
inline constexpr size_t kMaxReplyBytes = 16 * 1024 * 1024;

// What a call abandoned through its stop token reports. Nobody normally sees it: the caller
// that asked for the stop has gone.
inline constexpr const char* kCancelledMessage = "Запрос отменён: клиент отключился";

// A request body produced while it is sent. The same bytes must come out after every seek.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The number of bytes, known before sending.
  virtual uint64_t size() const = 0;
  // Copies up to `max` of the next bytes into `out` and returns how many; 0 only at the end.
  // Throws (with a Russian message) when the bytes can no longer be produced as announced.
  virtual size_t read(char* out, size_t max) = 0;
  // Goes on from byte `offset` (at most size()); libcurl starts again after redirects and
  // authentication exchanges, and every send starts at 0.
  virtual void seek(uint64_t offset) = 0;
};

struct FormPart {
  std::string name;
  std::string data;
  std::string filename;      // empty: an ordinary field
  std::string content_type;  // empty: none sent
  // Non-null: the part's content comes from here instead of `data`; it must outlive the call.
  BodySource* source = nullptr;
};

struct OutboundRequest {
  std::string method = "POST";
  std::string url;
  // The server as failure messages name it (such as the configured base URL); empty: `url`.
  // Shown without user name, password, query or fragment.
  std::string server_url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                   // sent as is when `form` is empty and `body_source` null
  BodySource* body_source = nullptr;  // non-null: the body; it must outlive the call
  std::vector<FormPart> form;         // non-empty: multipart/form-data body
  long connect_timeout_ms = 0;        // 0: libcurl's default
  long total_timeout_ms = 0;          // 0: no overall limit
  // PEM file whose certificates are trusted in addition to the system store.
  std::string extra_ca_file;
  // Once a stop is requested the request is not begun, or is abandoned at once and its
  // connection closed.
  std::stop_token stop;
  size_t max_reply_bytes = kMaxReplyBytes;
};

struct OutboundResponse {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Value of a header (case-insensitive name), "" when absent.
  std::string header(const std::string& name) const;
};

// Raised when no usable HTTP reply came (bad URL, connection refused, TLS failure, time limit,
// a reply over the size limit, a body that could not be produced, a stop). The message is
// Russian and names the server that failed, with libcurl's own words in parentheses:
// "Не удалось подключиться к серверу модели http://127.0.0.1:1234/v1 (Couldn't connect to
// server)", "Не удалось найти сервер модели …", "Сервер модели … не ответил за 120 с (…)",
// "Не удалось установить защищённое соединение с … (…)".
class HttpError : public std::runtime_error {
 public:
  // What kind of failure it was; callers that retry use it to tell a passing network fault
  // from a request that can never succeed.
  // resolve: the server's name was not found.
  enum class Kind { other, bad_request, connect, resolve, timeout, tls, cancelled };

  using std::runtime_error::runtime_error;
  HttpError(const std::string& message, Kind kind) : std::runtime_error(message), kind_(kind) {}

  Kind kind() const { return kind_; }
  // A connection failure (the name not found included) or a time limit: sending again may
  // succeed.
  bool transient() const {
    return kind_ == Kind::connect || kind_ == Kind::resolve || kind_ == Kind::timeout;
  }

 private:
  Kind kind_ = Kind::other;
};

// Sends the request and waits for the whole reply. Throws HttpError; a reply over
// `max_reply_bytes` gives "Ответ от <host> слишком большой: допускается не более N МБ".
OutboundResponse http_send(const OutboundRequest& request);

// The URL as it may be shown to a user: scheme, host, port and path, without any user name,
// password, query or fragment. An address that cannot be parsed comes back unchanged.
std::string url_for_display(const std::string& url);

}  // namespace docextract::llm
