#include "llm/transfer_failure.h"

#include <new>
#include <string>

#include "llm/curl_handles.h"

namespace docextract::llm {
namespace {

// "host:port" of the address, for messages; the display form of the URL when it has no host.
std::string host_of(const std::string& url) {
  UrlHandle parsed = parse_url(url);
  if (!parsed) return url_for_display(url);
  std::string host = url_part(parsed.get(), CURLUPART_HOST);
  std::string port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (host.empty()) return url_for_display(url);
  return port.empty() ? host : host + ":" + port;
}

// A time limit for a message: "120", "0,3" (seconds, Russian decimal comma, one decimal).
std::string seconds_text(long millis) {
  const long tenths = (millis + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "," + std::to_string(tenths % 10);
  return text;
}

}  // namespace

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

long limit_reached_ms(CURL* easy, const OutboundRequest& request) {
  curl_off_t connected_after = 0;
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected_after);
  long limit = request.total_timeout_ms;
  if (connected_after == 0 && request.connect_timeout_ms > 0 &&
      (limit == 0 || request.connect_timeout_ms < limit)) {
    limit = request.connect_timeout_ms;
  }
  return limit;
}

HttpError transfer_failure(CURLcode code, std::string_view curl_words,
                           const OutboundRequest& request, long limit_ms) {
  const std::string detail =
      " (" +
      (curl_words.empty() ? std::string(curl_easy_strerror(code)) : std::string(curl_words)) + ")";
  const std::string server =
      url_for_display(request.server_url.empty() ? request.url : request.server_url);
  using Kind = HttpError::Kind;
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError("Некорректный адрес запроса «" + url_for_display(request.url) + "»" + detail,
                       Kind::bad_request);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError("Не удалось найти сервер модели " + server + detail, Kind::resolve);
    case CURLE_COULDNT_CONNECT:
      return HttpError("Не удалось подключиться к серверу модели " + server + detail,
                       Kind::connect);
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError("Сервер модели " + server + " не ответил " +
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
      return HttpError("Не удалось установить защищённое соединение с " + server + detail,
                       Kind::tls);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return HttpError("Соединение с сервером модели " + server + " прервано" + detail,
                       Kind::connect);
    case CURLE_WRITE_ERROR:
    case CURLE_OUT_OF_MEMORY:
      return HttpError("Не хватило памяти для ответа сервера модели " + server + detail,
                       Kind::other);
    default:
      return HttpError("Ошибка связи с сервером модели " + server + detail, Kind::other);
  }
}

HttpError cancelled_failure() { return HttpError(kCancelledMessage, HttpError::Kind::cancelled); }

HttpError too_big_failure(const OutboundRequest& request) {
  return HttpError("Ответ от " + host_of(request.url) + " слишком большой: допускается не более " +
                       std::to_string(request.max_reply_bytes / (1024 * 1024)) + " МБ",
                   HttpError::Kind::other);
}

void rethrow_source_failure(const std::exception_ptr& failure) {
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

void check_setting(CURLcode code) {
  if (code != CURLE_OK) {
    throw HttpError(std::string("Ошибка настройки HTTP-запроса: ") + curl_easy_strerror(code));
  }
}

}  // namespace docextract::llm
