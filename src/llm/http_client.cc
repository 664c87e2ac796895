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
#include <new>
#include <string_view>

#include "llm/curl_handles.h"
#include "llm/transfer_failure.h"

namespace docextract::llm {
namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// What is received of one reply, counted against its limit.
struct Reception {
  OutboundResponse* response;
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

}  // namespace

std::string OutboundResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

namespace {

// Header lines are sent verbatim: a line break inside one would start another header.
void check_request(const OutboundRequest& request) {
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
void set_connection(CURL* h, const OutboundRequest& request, const std::string& extra_ca,
                    char* error_buffer) {
  check_setting(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer));
  check_setting(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  check_setting(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  check_setting(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  check_setting(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  check_setting(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  check_setting(curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L));
  check_setting(curl_easy_setopt(h, CURLOPT_USERAGENT, "docextract"));
  // Only requests that trust the system's certificates alone share connections: a connection
  // verified with extra certificates must never carry a request that does not trust them.
  if (CURLSH* shared = shared_connections(); shared != nullptr && extra_ca.empty()) {
    check_setting(curl_easy_setopt(h, CURLOPT_SHARE, shared));
  } else {
    // Nor is such a connection left in the thread's multi handle for its next request.
    check_setting(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L));
  }
  if (request.connect_timeout_ms > 0) {
    check_setting(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms));
  }
  if (request.total_timeout_ms > 0) {
    check_setting(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.total_timeout_ms));
  }
  if (!extra_ca.empty()) {
    check_setting(curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &add_extra_certificates));
    check_setting(curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &extra_ca));
  }
}

// The request's header lines, plus an empty "Expect:" so that large bodies go out at once
// instead of waiting for "100 Continue".
HeaderList header_lines(const OutboundRequest& request) {
  HeaderList list;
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

  explicit BodyFeeds(const OutboundRequest& request) { feeds.reserve(request.form.size() + 1); }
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
MimeHandle set_body(CURL* h, const OutboundRequest& request, BodyFeeds& feeds) {
  MimeHandle mime;
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(h));
    if (!mime) throw std::bad_alloc();
    for (const FormPart& part : request.form) {
      curl_mimepart* field = curl_mime_addpart(mime.get());
      if (field == nullptr) throw std::bad_alloc();
      check_setting(curl_mime_name(field, part.name.c_str()));
      if (part.source != nullptr) {
        check_setting(curl_mime_data_cb(field, static_cast<curl_off_t>(part.source->size()),
                                        &on_read, &on_seek, nullptr, feeds.add(part.source)));
      } else {
        check_setting(curl_mime_data(field, part.data.data(), part.data.size()));
      }
      if (!part.filename.empty()) check_setting(curl_mime_filename(field, part.filename.c_str()));
      if (!part.content_type.empty())
        check_setting(curl_mime_type(field, part.content_type.c_str()));
    }
    check_setting(curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get()));
  } else if (request.body_source != nullptr) {
    SourceFeed* feed = feeds.add(request.body_source);
    check_setting(curl_easy_setopt(h, CURLOPT_POST, 1L));
    check_setting(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                   static_cast<curl_off_t>(request.body_source->size())));
    check_setting(curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_read));
    check_setting(curl_easy_setopt(h, CURLOPT_READDATA, feed));
    check_setting(curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &on_seek));
    check_setting(curl_easy_setopt(h, CURLOPT_SEEKDATA, feed));
    if (request.body_source->size() < kLargeBodyBytes) {
      check_setting(curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kSmallUploadBufferBytes));
    } else {
      check_setting(curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kLargeUploadBufferBytes));
    }
  } else if (request.method == "GET" && request.body.empty()) {
    check_setting(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    return mime;
  } else {
    check_setting(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                   static_cast<curl_off_t>(request.body.size())));
    check_setting(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
  }
  if (request.method != "POST") {
    check_setting(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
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
  thread_local MultiHandle multi;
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

}  // namespace

OutboundResponse http_send(const OutboundRequest& request) {
  ensure_curl_initialised();
  check_request(request);
  if (request.stop.stop_requested()) throw cancelled_failure();
  const std::string extra_ca =
      request.extra_ca_file.empty() ? "" : read_ca_file(request.extra_ca_file);

  EasyHandle easy(curl_easy_init());
  if (!easy) throw HttpError("Не удалось создать HTTP-запрос (libcurl)");
  CURL* h = easy.get();

  char error_buffer[CURL_ERROR_SIZE] = {};
  set_connection(h, request, extra_ca, error_buffer);
  const HeaderList headers = header_lines(request);
  check_setting(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  BodyFeeds feeds(request);
  const MimeHandle form = set_body(h, request, feeds);

  OutboundResponse response;
  Reception reception{&response, request.max_reply_bytes};
  check_setting(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
  check_setting(curl_easy_setopt(h, CURLOPT_WRITEDATA, &reception));
  check_setting(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
  check_setting(curl_easy_setopt(h, CURLOPT_HEADERDATA, &reception));
  // A reply that announces its oversize is refused before its body is read.
  check_setting(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                                 static_cast<curl_off_t>(request.max_reply_bytes)));
  check_setting(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  check_setting(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress));
  check_setting(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request.stop));

  const CURLcode result = perform(h, request.stop);
  // A transfer that finished before the stop took effect keeps its reply: an upload the
  // service has confirmed must still be known, so that it can be deleted.
  if (result != CURLE_OK && request.stop.stop_requested()) throw cancelled_failure();
  if (feeds.failure) rethrow_source_failure(feeds.failure);
  if (reception.too_big || result == CURLE_FILESIZE_EXCEEDED) throw too_big_failure(request);
  if (result != CURLE_OK) {
    throw transfer_failure(result, error_buffer, request, limit_reached_ms(h, request));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace docextract::llm
