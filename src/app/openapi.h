// The HTTP API's description of itself: an OpenAPI 3.1 document drawn from the document-type
// table (a route, a reply and a data schema per type) and from the server's own limits, served
// at /openapi.json and kept in the repository as docs/openapi.json.
//
//   const Json document = openapi_document();  // the same value on every call
//   const std::string body = openapi_text();    // what GET /openapi.json sends
#pragma once

#include <string>
#include <string_view>

#include "text/json.h"

namespace docextract::app {

inline constexpr std::string_view kOpenApiPath = "/openapi.json";

// The document, its members in a fixed order. Pure: no files, no settings, no clock.
Json openapi_document();

// The document as served and as docs/openapi.json holds it: indented by 2 spaces, UTF-8, one
// final line feed.
std::string openapi_text();

}  // namespace docextract::app
