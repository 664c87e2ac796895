// How a failed outbound request reaches its caller: libcurl's result codes become an HttpError
// (http_client.h) whose message is Russian, names the server as the user configured it
// (url_for_display: no user name, password, query or fragment) with libcurl's own words in
// parentheses, and whose kind tells a passing network fault (connect, resolve, timeout) from a
// request that cannot succeed.
//
//   const CURLcode result = perform(easy, request.stop);
//   if (result != CURLE_OK) {
//     throw transfer_failure(result, error_buffer, request, limit_reached_ms(easy, request));
//   }
#pragma once

#include <curl/curl.h>

#include <exception>
#include <string_view>

#include "llm/http_client.h"

namespace docextract::llm {

// The failure of a transfer that ended with `code` (not CURLE_OK). `curl_words`: libcurl's own
// account of it (its error buffer), or "" for the code's standard text. `limit_ms`: the time
// limit a timed-out transfer ran into; 0 when libcurl's default applied.
HttpError transfer_failure(CURLcode code, std::string_view curl_words,
                           const OutboundRequest& request, long limit_ms);

// The limit a timed-out transfer ran into: the connection's while no connection was made,
// the overall one after; 0 when libcurl's own default applied.
long limit_reached_ms(CURL* easy, const OutboundRequest& request);

// A request abandoned through its stop token: kCancelledMessage.
HttpError cancelled_failure();
// A reply over request.max_reply_bytes: "Ответ от <host:port> слишком большой: допускается не
// более N МБ".
HttpError too_big_failure(const OutboundRequest& request);
// A body source that failed while it was read: its own message, as an HttpError (an HttpError
// and std::bad_alloc go on as they are).
[[noreturn]] void rethrow_source_failure(const std::exception_ptr& failure);

// Throws an HttpError when libcurl refused a setting of the request.
void check_setting(CURLcode code);

}  // namespace docextract::llm
