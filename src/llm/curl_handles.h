// Owners of libcurl's handles, and the few handles the process keeps: libcurl's global set-up
// and the connections shared by every request. Only the outbound HTTP client (http_client.h)
// uses them.
//
//   ensure_curl_initialised();
//   EasyHandle easy(curl_easy_init());
//   curl_easy_setopt(easy.get(), CURLOPT_SHARE, shared_connections());
//   UrlHandle url = parse_url("https://example.test:8443/v1");  // null: not a URL
//   std::string host = url_part(url.get(), CURLUPART_HOST);      // "example.test"
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace docextract::llm {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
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

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;
using MimeHandle = std::unique_ptr<curl_mime, MimeDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Sets libcurl up once per process; later calls return at once. Throws HttpError when it
// cannot.
void ensure_curl_initialised();

// Connections to the model services are kept open between requests and shared by every
// request of the process, as are resolved host names: a document then costs no new TCP (and
// TLS) handshake with the service. libcurl bounds the idle connections kept (kKeptConnections
// in http_client.cc) and their age. Made after libcurl's global set-up and never destroyed
// (transfers may still run in threads while the process ends); null when libcurl could not
// make it.
CURLSH* shared_connections();

// `url` parsed by libcurl; null when it is no URL. Throws std::bad_alloc.
UrlHandle parse_url(const std::string& url);
// One part of a parsed URL; "" when it has none.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0);

}  // namespace docextract::llm
