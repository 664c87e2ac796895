#include "llm/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

namespace docextract::llm {
namespace {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw HttpError("Не удалось инициализировать сетевую библиотеку (libcurl)");
    }
  });
}

// Connections to the model services are kept open between requests and shared by every
// request of the process, as are resolved host names: a document then costs no new TCP (and
// TLS) handshake with the service. libcurl bounds the idle connections kept (kKeptConnections
// per transfer below) and their age.
class SharedConnections {
 public:
  SharedConnections() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~SharedConnections() { curl_share_cleanup(share_); }
  SharedConnections(const SharedConnections&) = delete;
  SharedConnections& operator=(const SharedConnections&) = delete;

  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedConnections*>(self)->mutex_for(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedConnections*>(self)->mutex_for(data).unlock();
  }
  std::mutex& mutex_for(curl_lock_data data) {
    return data == CURL_LOCK_DATA_CONNECT ? connections_ : others_;
  }

  CURLSH* share_;
  std::mutex connections_;
  std::mutex others_;
};

// The process's shared connections, made after libcurl's global set-up and never destroyed
// (transfers may still run in threads while the process ends).
CURLSH* shared_connections() {
  static SharedConnections* const shared = new SharedConnections();
  return shared->handle();
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

UrlHandle parse_url(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle) throw std::bad_alloc();
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
  return handle;
}

std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return "";
  std::string result(value);
  curl_free(value);
  return result;
}

// "host:port" of the address, for messages; the display form of the URL when it has no host.
std::string host_of(const std::string& url) {
  UrlHandle parsed = parse_url(url);
  if (!parsed) return url_for_display(url);
  std::string host = url_part(parsed.get(), CURLUPART_HOST);
  std::string port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (host.empty()) return url_for_display(url);
  return port.empty() ? host : host + ":" + port;
}

bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// What is received of one reply, counted against its limit.
struct Reception {
  HttpResponse* response;
  size_t limit;
  size_t received = 0;
  bool too_big = false;

  // False (and too_big set) once the reply has outgrown its limit.
  bool admit(size_t bytes) {
    received += bytes;
    too_big = too_big || received > limit;
    return !too_big;
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* reception = static_cast<Reception*>(user);
  try {
    if (!reception->admit(size * count)) return 0;  // libcurl stops with CURLE_WRITE_ERROR
    reception->response->body.append(data, size * count);
    return size * count;
  } catch (...) {
    return 0;
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* reception = static_cast<Reception*>(user);
  try {
    if (!reception->admit(size * count)) return 0;
    auto& headers = reception->response->headers;
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      headers.clear();  // a new response (after "100 Continue" or similar) starts
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
  } catch (...) {
    return 0;
  }
}

// A body source as libcurl reads it. A failure of the source is kept to be reported after
// the transfer, since it must not cross libcurl's C frames.
struct SourceFeed {
  BodySource* source;
  std::exception_ptr* failure;
};

size_t on_read(char* out, size_t size, size_t count, void* user) {
  auto* feed = static_cast<SourceFeed*>(user);
  try {
    return feed->source->read(out, size * count);
  } catch (...) {
    if (!*feed->failure) *feed->failure = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto* feed = static_cast<SourceFeed*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > feed->source->size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  try {
    feed->source->seek(static_cast<uint64_t>(offset));
    return CURL_SEEKFUNC_OK;
  } catch (...) {
    if (!*feed->failure) *feed->failure = std::current_exception();
    return CURL_SEEKFUNC_FAIL;
  }
}

// Called by libcurl during the transfer, also while nothing arrives: non-zero abandons it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// Adds the certificates of a PEM text to the trust store libcurl has already filled from the
// system, so that both are trusted.
CURLcode add_extra_certificates(CURL*, void* ssl_ctx, void* user) {
  const auto* pem = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr) return CURLE_SSL_CERTPROBLEM;
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  if (!bio) return CURLE_OUT_OF_MEMORY;
  int added = 0;
  while (true) {
    std::unique_ptr<X509, X509Deleter> cert(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    X509_STORE_add_cert(store, cert.get());  // a certificate already present is fine
    ++added;
  }
  ERR_clear_error();  // the read loop ends with an "no start line" error by design
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

std::string read_ca_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    throw HttpError(
        "Не удалось прочитать сертификаты удостоверяющего центра из файла «" + path + "»",
        HttpError::Kind::tls);
  }
  return pem;
}

// A time limit for a message: "120", "0,3" (seconds, Russian decimal comma, one decimal).
std::string seconds_text(long millis) {
  const long tenths = (millis + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "," + std::to_string(tenths % 10);
  return text;
}

// The limit a timed-out transfer ran into: the connection's while no connection was made,
// the overall one after; 0 when libcurl's own default applied.
long limit_reached_ms(CURL* h, const HttpRequest& request) {
  curl_off_t connected_after = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected_after);
  long limit = request.total_timeout_ms;
  if (connected_after == 0 && request.connect_timeout_ms > 0 &&
      (limit == 0 || request.connect_timeout_ms < limit)) {
    limit = request.connect_timeout_ms;
  }
  return limit;
}

// libcurl's failure in Russian, naming the server as the user configured it; libcurl's own
// words follow in parentheses for whoever has to look further.
[[noreturn]] void throw_transfer_error(CURLcode code, const char* error_buffer,
                                       const HttpRequest& request, long limit_ms) {
  const std::string detail =
      " (" + std::string(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code)) + ")";
  const std::string server =
      url_for_display(request.server_url.empty() ? request.url : request.server_url);
  using Kind = HttpError::Kind;
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      throw HttpError("Некорректный адрес запроса «" + url_for_display(request.url) + "»" + detail,
                      Kind::bad_request);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      throw HttpError("Не удалось найти сервер модели " + server + detail, Kind::resolve);
    case CURLE_COULDNT_CONNECT:
      throw HttpError("Не удалось подключиться к серверу модели " + server + detail, Kind::connect);
    case CURLE_OPERATION_TIMEDOUT:
      throw HttpError("Сервер модели " + server + " не ответил " +
                          (limit_ms > 0 ? "за " + seconds_text(limit_ms) + " с" : "вовремя") +
                          detail,
                      Kind::timeout);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
      throw HttpError("Не удалось установить защищённое соединение с " + server + detail,
                      Kind::tls);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      throw HttpError("Соединение с сервером модели " + server + " прервано" + detail,
                      Kind::connect);
    case CURLE_WRITE_ERROR:
    case CURLE_OUT_OF_MEMORY:
      throw HttpError("Не хватило памяти для ответа сервера модели " + server + detail,
                      Kind::other);
    default:
      throw HttpError("Ошибка связи с сервером модели " + server + detail, Kind::other);
  }
}

void check(CURLcode code) {
  if (code != CURLE_OK) {
    throw HttpError(std::string("Ошибка настройки HTTP-запроса: ") + curl_easy_strerror(code));
  }
}

}  // namespace

std::string HttpResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

std::string url_for_display(const std::string& url) {
  UrlHandle parsed = parse_url(url);
  if (!parsed) return url;
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                         CURLUPART_FRAGMENT}) {
    curl_url_set(parsed.get(), part, nullptr, 0);
  }
  std::string shown = url_part(parsed.get(), CURLUPART_URL);
  return shown.empty() ? url : shown;
}

namespace {

// Header lines are sent verbatim: a line break inside one would start another header.
void check_request(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find(':') != std::string::npos || has_line_break_or_nul(name) ||
        has_line_break_or_nul(value)) {
      throw HttpError("Недопустимый заголовок HTTP-запроса «" + name.substr(0, 64) + "»",
                      HttpError::Kind::bad_request);
    }
  }
  if (request.url.find('\0') != std::string::npos) {
    throw HttpError("Некорректный адрес запроса", HttpError::Kind::bad_request);
  }
}

// Address, protocols, certificate checks and time limits. `extra_ca` must outlive the call.
void set_connection(CURL* h, const HttpRequest& request, const std::string& extra_ca,
                    char* error_buffer) {
  check(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer));
  check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  check(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  check(curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L));
  check(curl_easy_setopt(h, CURLOPT_USERAGENT, "docextract"));
  // Only requests that trust the system's certificates alone share connections: a connection
  // verified with extra certificates must never carry a request that does not trust them.
  if (CURLSH* shared = shared_connections(); shared != nullptr && extra_ca.empty()) {
    check(curl_easy_setopt(h, CURLOPT_SHARE, shared));
  } else {
    // Nor is such a connection left in the thread's multi handle for its next request.
    check(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L));
  }
  if (request.connect_timeout_ms > 0) {
    check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms));
  }
  if (request.total_timeout_ms > 0) {
    check(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.total_timeout_ms));
  }
  if (!extra_ca.empty()) {
    check(curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &add_extra_certificates));
    check(curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &extra_ca));
  }
}

// The request's header lines, plus an empty "Expect:" so that large bodies go out at once
// instead of waiting for "100 Continue".
std::unique_ptr<curl_slist, SlistDeleter> header_lines(const HttpRequest& request) {
  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    list.release();
    list.reset(grown);
  };
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    has_expect = has_expect || strcasecmp(name.c_str(), "Expect") == 0;
    // "Name;" is libcurl's way of sending a header with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!has_expect) append("Expect:");
  return list;
}

// Where the bodies of a request's sources are read from; kept at fixed addresses for libcurl.
struct BodyFeeds {
  std::vector<SourceFeed> feeds;
  std::exception_ptr failure;

  explicit BodyFeeds(const HttpRequest& request) { feeds.reserve(request.form.size() + 1); }
  SourceFeed* add(BodySource* source) {
    source->seek(0);  // every send starts at the first byte
    return &feeds.emplace_back(SourceFeed{source, &failure});
  }
};

// libcurl's upload buffer is made afresh for every transfer. Below kLargeBodyBytes a small one
// keeps the memory of many requests in flight small; a large body gets a large one, which
// writes it in fewer pieces, each of which the receiver takes in at once.
constexpr uint64_t kLargeBodyBytes = uint64_t{1} << 20;
constexpr long kSmallUploadBufferBytes = 16 * 1024;
constexpr long kLargeUploadBufferBytes = 512 * 1024;

// The method and the body: a multipart form, nothing (GET), a body source or the raw body.
// The returned form must outlive the transfer.
std::unique_ptr<curl_mime, MimeDeleter> set_body(CURL* h, const HttpRequest& request,
                                                 BodyFeeds& feeds) {
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(h));
    if (!mime) throw std::bad_alloc();
    for (const FormPart& part : request.form) {
      curl_mimepart* field = curl_mime_addpart(mime.get());
      if (field == nullptr) throw std::bad_alloc();
      check(curl_mime_name(field, part.name.c_str()));
      if (part.source != nullptr) {
        check(curl_mime_data_cb(field, static_cast<curl_off_t>(part.source->size()), &on_read,
                                &on_seek, nullptr, feeds.add(part.source)));
      } else {
        check(curl_mime_data(field, part.data.data(), part.data.size()));
      }
      if (!part.filename.empty()) check(curl_mime_filename(field, part.filename.c_str()));
      if (!part.content_type.empty()) check(curl_mime_type(field, part.content_type.c_str()));
    }
    check(curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get()));
  } else if (request.body_source != nullptr) {
    SourceFeed* feed = feeds.add(request.body_source);
    check(curl_easy_setopt(h, CURLOPT_POST, 1L));
    check(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body_source->size())));
    check(curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_read));
    check(curl_easy_setopt(h, CURLOPT_READDATA, feed));
    check(curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &on_seek));
    check(curl_easy_setopt(h, CURLOPT_SEEKDATA, feed));
    if (request.body_source->size() < kLargeBodyBytes) {
      check(curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kSmallUploadBufferBytes));
    } else {
      check(curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kLargeUploadBufferBytes));
    }
  } else if (request.method == "GET" && request.body.empty()) {
    check(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    return mime;
  } else {
    check(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body.size())));
    check(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
  }
  if (request.method != "POST") {
    check(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }
  return mime;
}

// The longest libcurl waits for its sockets before looking at the stop token again; a stop
// wakes it at once anyway.
constexpr int kPollMillis = 1000;
// Idle connections to the model services kept open for the next requests, in all.
constexpr long kKeptConnections = 16;

// Runs the transfer until it ends or a stop is requested; a stop gives
// CURLE_ABORTED_BY_CALLBACK and closes the connection. The multi interface is used for its
// wake-up: a stop requested from another thread ends the wait on the sockets at once.
// Each thread keeps its multi handle from one request to the next (making one opens and closes
// a socket pair for its wake-up); a wake-up left over from an earlier stop only ends one wait
// early.
CURLM* thread_multi() {
  thread_local std::unique_ptr<CURLM, MultiDeleter> multi;
  if (!multi) {
    multi.reset(curl_multi_init());
    if (!multi) throw std::bad_alloc();
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kKeptConnections);
  }
  return multi.get();
}

CURLcode perform(CURL* easy, const std::stop_token& stop) {
  CURLM* m = thread_multi();
  if (curl_multi_add_handle(m, easy) != CURLM_OK) {
    throw HttpError("Не удалось начать HTTP-запрос (libcurl)");
  }
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{m, easy};
  const std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });

  for (;;) {
    int running = 0;
    CURLMcode code = curl_multi_perform(m, &running);
    if (code == CURLM_OK && running == 0) break;
    if (code == CURLM_OK && stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
    if (code == CURLM_OK) code = curl_multi_poll(m, nullptr, 0, kPollMillis, nullptr);
    if (code != CURLM_OK) {
      throw HttpError(std::string("Ошибка сетевой библиотеки: ") + curl_multi_strerror(code));
    }
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(m, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
  }
  return CURLE_GOT_NOTHING;
}

[[noreturn]] void throw_cancelled() {
  throw HttpError(kCancelledMessage, HttpError::Kind::cancelled);
}

[[noreturn]] void throw_too_big(const HttpRequest& request) {
  throw HttpError("Ответ от " + host_of(request.url) + " слишком большой: допускается не более " +
                      std::to_string(request.max_reply_bytes / (1024 * 1024)) + " МБ",
                  HttpError::Kind::other);
}

// A body source that failed while it was read: its own message, as an HttpError.
[[noreturn]] void throw_source_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const HttpError&) {
    throw;
  } catch (const std::exception& error) {
    throw HttpError(error.what(), HttpError::Kind::other);
  }
}

}  // namespace

HttpResponse http_send(const HttpRequest& request) {
  ensure_curl_initialised();
  check_request(request);
  if (request.stop.stop_requested()) throw_cancelled();
  const std::string extra_ca =
      request.extra_ca_file.empty() ? "" : read_ca_file(request.extra_ca_file);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw HttpError("Не удалось создать HTTP-запрос (libcurl)");
  CURL* h = easy.get();

  char error_buffer[CURL_ERROR_SIZE] = {};
  set_connection(h, request, extra_ca, error_buffer);
  const std::unique_ptr<curl_slist, SlistDeleter> headers = header_lines(request);
  check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  BodyFeeds feeds(request);
  const std::unique_ptr<curl_mime, MimeDeleter> form = set_body(h, request, feeds);

  HttpResponse response;
  Reception reception{&response, request.max_reply_bytes};
  check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
  check(curl_easy_setopt(h, CURLOPT_WRITEDATA, &reception));
  check(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
  check(curl_easy_setopt(h, CURLOPT_HEADERDATA, &reception));
  // A reply that announces its oversize is refused before its body is read.
  check(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.max_reply_bytes)));
  check(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  check(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress));
  check(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request.stop));

  const CURLcode result = perform(h, request.stop);
  // A transfer that finished before the stop took effect keeps its reply: an upload the
  // service has confirmed must still be known, so that it can be deleted.
  if (result != CURLE_OK && request.stop.stop_requested()) throw_cancelled();
  if (feeds.failure) throw_source_failure(feeds.failure);
  if (reception.too_big || result == CURLE_FILESIZE_EXCEEDED) throw_too_big(request);
  if (result != CURLE_OK) {
    throw_transfer_error(result, error_buffer, request, limit_reached_ms(h, request));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace docextract::llm
