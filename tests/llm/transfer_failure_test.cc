#include "llm/transfer_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace docextract::llm {
namespace {

// libcurl's result codes that a test server cannot easily bring about: each must still reach
// the user in Russian, name the server as configured, and carry the kind that decides whether
// the request is sent again (a broken connection may pass; a full memory or a refused
// certificate does not).
TEST(TransferFailureTest, EachCodeHasItsMessageAndKind) {
  OutboundRequest request;
  request.url = "https://user:secret@model.test:8443/v1/chat/completions?key=secret";
  request.server_url = "https://model.test:8443/v1";
  struct Case {
    std::vector<CURLcode> codes;
    HttpError::Kind kind;
    std::string message;
  };
  const std::string server = "https://model.test:8443/v1";
  const std::vector<Case> cases = {
      {{CURLE_GOT_NOTHING, CURLE_SEND_ERROR, CURLE_RECV_ERROR, CURLE_PARTIAL_FILE,
        CURLE_HTTP2_STREAM},
       HttpError::Kind::connect,
       "Соединение с сервером модели " + server + " прервано (слова libcurl)"},
      {{CURLE_WRITE_ERROR, CURLE_OUT_OF_MEMORY},
       HttpError::Kind::other,
       "Не хватило памяти для ответа сервера модели " + server + " (слова libcurl)"},
      {{CURLE_SSL_PINNEDPUBKEYNOTMATCH, CURLE_SSL_CERTPROBLEM},
       HttpError::Kind::tls,
       "Не удалось установить защищённое соединение с " + server + " (слова libcurl)"},
      {{CURLE_COULDNT_RESOLVE_PROXY},
       HttpError::Kind::resolve,
       "Не удалось найти сервер модели " + server + " (слова libcurl)"},
      {{CURLE_TOO_MANY_REDIRECTS},
       HttpError::Kind::other,
       "Ошибка связи с сервером модели " + server + " (слова libcurl)"},
      {{CURLE_URL_MALFORMAT},
       HttpError::Kind::bad_request,
       "Некорректный адрес запроса «https://model.test:8443/v1/chat/completions» (слова libcurl)"},
  };
  for (const Case& c : cases) {
    for (const CURLcode code : c.codes) {
      SCOPED_TRACE(curl_easy_strerror(code));
      const HttpError error = transfer_failure(code, "слова libcurl", request, 0);
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.kind(), c.kind);
    }
  }
}

// A time limit is named in seconds with a decimal comma; without one of ours, "вовремя". Without
// libcurl's words, its standard text for the code stands in parentheses.
TEST(TransferFailureTest, TimeoutsNameTheLimitThatWasReached) {
  OutboundRequest request;
  request.url = "http://127.0.0.1:1234/v1/chat/completions";
  const std::string server = "http://127.0.0.1:1234/v1/chat/completions";
  const std::string words = std::string(" (") + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT) + ")";
  for (const auto& [limit_ms, said] : std::vector<std::pair<long, std::string>>{
           {120'000, "за 120 с"}, {300, "за 0,3 с"}, {1'250, "за 1,3 с"}, {0, "вовремя"}}) {
    const HttpError error = transfer_failure(CURLE_OPERATION_TIMEDOUT, "", request, limit_ms);
    EXPECT_EQ(error.what(), "Сервер модели " + server + " не ответил " + said + words);
    EXPECT_EQ(error.kind(), HttpError::Kind::timeout);
    EXPECT_TRUE(error.transient());
  }
}

}  // namespace
}  // namespace docextract::llm
