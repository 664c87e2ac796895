#include "app/openapi.h"

#include <string>

#include "app/api_access.h"
#include "app/api_server.h"
#include "app/command_line.h"
#include "app/http_server.h"
#include "app/metrics.h"
#include "app/readiness.h"
#include "app/request_id.h"
#include "extraction/document_types.h"
#include "intake/accepted_formats.h"
#include "service/page_reading.h"

namespace docextract::app {
namespace {

constexpr std::string_view kTokenScheme = "apiToken";
constexpr std::string_view kJson = "application/json";

Json ref(std::string_view section, std::string_view name) {
  return Json{{"$ref", "#/components/" + std::string(section) + "/" + std::string(name)}};
}

Json schema_ref(std::string_view name) { return ref("schemas", name); }

// "driver_license" → "DriverLicense": the stem of a type's component names.
std::string component_stem(std::string_view key) {
  std::string stem;
  bool upper = true;
  for (const char c : key) {
    if (c == '_') {
      upper = true;
      continue;
    }
    stem += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return stem;
}

std::string accepted_list() {
  std::string list;
  for (const std::string_view extension : intake::accepted_extensions()) {
    if (!list.empty()) list += ", ";
    list += extension;
  }
  return list;
}

std::string megabytes(size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

// What a reply's data really is, drawn from the answer schema the model is asked to fill.
// The answer schema requires every key and forbids others, as strict structured output needs;
// the reply carries the model's answer as it came (normalised), so it may lack keys the model
// left out, hold keys it added, or be {} when the answer held no JSON. Hence the same
// properties and types, with "required" and "additionalProperties" dropped at every depth.
Json reply_data_schema(const Json& answer) {
  if (!answer.is_object()) return answer;
  Json schema = Json::object();
  for (const auto& [name, value] : answer.items()) {
    if (name == "required" || name == "additionalProperties") continue;
    if (name == "properties") {
      Json properties = Json::object();
      for (const auto& [key, property] : value.items()) {
        properties[key] = reply_data_schema(property);
      }
      schema[name] = std::move(properties);
    } else if (name == "items") {
      schema[name] = reply_data_schema(value);
    } else {
      schema[name] = value;
    }
  }
  return schema;
}

Json header_ref(std::string_view name) { return ref("headers", name); }

// A response with `description`, a JSON body of `schema` and X-Request-Id, which every reply
// carries, besides `headers`.
Json json_response(std::string_view description, Json schema, Json headers = Json::object()) {
  Json all = Json{{std::string(kRequestIdHeader), header_ref("RequestId")}};
  for (auto& [name, header] : headers.items()) all[name] = std::move(header);
  return Json{{"description", description},
              {"headers", std::move(all)},
              {"content", {{kJson, {{"schema", std::move(schema)}}}}}};
}

Json failure_response(std::string_view description, Json headers = Json::object()) {
  return json_response(description, schema_ref("Failure"), std::move(headers));
}

Json retry_after_headers() { return Json{{"Retry-After", header_ref("RetryAfter")}}; }

// The token, where one is set, or none: an empty requirement makes it optional.
Json token_security() { return Json::array({{{kTokenScheme, Json::array()}}, Json::object()}); }

Json status_schema(std::string_view value) {
  return Json{{"type", "object"},
              {"properties", {{"status", {{"const", value}}}}},
              {"required", {"status"}},
              {"additionalProperties", false}};
}

Json extraction_path(const extraction::DocumentType& type) {
  const std::string key(type.key);
  const std::string stem = component_stem(key);
  return Json{
      {"post",
       {{"operationId", "extract_" + key},
        {"tags", {"extraction"}},
        {"summary", "Read a document of type " + key + " and return its fields"},
        {"description",
         "The model reads the uploaded document with the prompt of type " + key +
             "; the reply carries the fields it found. A model provider's failure is a reply "
             "of status 200 too, with success false and the reason in error."},
        {"security", token_security()},
        {"parameters",
         {ref("parameters", "pages"), ref("parameters", "checks"), ref("parameters", "requestId")}},
        {"requestBody", ref("requestBodies", "Document")},
        {"responses",
         {{"200",
           json_response("The result: the fields read, or the provider's failure",
                         Json{{"oneOf", {schema_ref(stem + "Result"), schema_ref("Failure")}}})},
          {"400", ref("responses", "BadRequest")},
          {"401", ref("responses", "Unauthorized")},
          {"413", ref("responses", "TooLarge")},
          {"431", ref("responses", "HeadTooLarge")},
          {"500", ref("responses", "Unreadable")},
          {"503", ref("responses", "Unavailable")}}}}}};
}

// A GET route; `secured`: it asks for the token where one is set.
Json get_path(std::string_view id, std::string_view summary, bool secured, Json responses) {
  responses["400"] = ref("responses", "Malformed");
  if (secured) responses["401"] = ref("responses", "Unauthorized");
  responses["431"] = ref("responses", "HeadTooLarge");
  if (!responses.contains("503")) responses["503"] = ref("responses", "Unavailable");
  return Json{{"get",
               {{"operationId", id},
                {"tags", {"service"}},
                {"summary", summary},
                {"security", secured ? token_security() : Json::array()},
                {"parameters", {ref("parameters", "requestId")}},
                {"responses", std::move(responses)}}}};
}

Json paths() {
  Json all = Json::object();
  for (const extraction::DocumentType& type : extraction::document_types()) {
    all["/api/extract_" + std::string(type.key)] = extraction_path(type);
  }
  all[std::string(kOpenApiPath)] =
      get_path("openapi", "This description of the API (public: it holds nothing secret)", false,
               {{"200", json_response("The OpenAPI document, the same bytes on every call",
                                      {{"type", "object"}})}});
  all[std::string(kHealthPath)] =
      get_path("health", "Liveness: the program answers (service mode, --serve, only)", false,
               {{"200", json_response("The program answers", status_schema("ok"))}});
  all[std::string(kReadyPath)] = get_path(
      "ready",
      "Readiness: an extraction could succeed now, the settings readable and the uploads "
      "folder writable (service mode, --serve, only)",
      false,
      {{"200", json_response("Ready", status_schema("ready"))},
       {"503", failure_response("Not ready: the reason and what to do, or the service stops",
                                retry_after_headers())}});
  all[std::string(kMetricsPath)] =
      get_path("metrics",
               "Counters of requests, model calls and documents in the Prometheus text format "
               "(service mode, --serve, only); answered also while every worker is busy",
               true,
               {{"200",
                 {{"description", "The metrics"},
                  {"headers", {{std::string(kRequestIdHeader), header_ref("RequestId")}}},
                  {"content", {{kMetricsContentType, {{"schema", {{"type", "string"}}}}}}}}}});
  return all;
}

Json failure_schema() {
  return Json{{"type", "object"},
              {"description",
               "Every refusal and every failure: what went wrong and what to do, in Russian"},
              {"properties",
               {{"success", {{"const", false}}},
                {"error", {{"type", "string"}, {"examples", {"Файл не передан"}}}}}},
              {"required", {"success", "error"}},
              {"additionalProperties", false}};
}

Json result_schema(const extraction::DocumentType& type) {
  const std::string stem = component_stem(type.key);
  return Json{
      {"type", "object"},
      {"description", "A successful reading of a document of type " + std::string(type.key)},
      {"properties",
       {{"success", {{"const", true}}},
        {"data", schema_ref(stem + "Data")},
        {"file_name",
         {{"type", "string"},
          {"description",
           "The name under which the upload was stored: 32 hexadecimal digits, \"_\" and the "
           "client's file name made safe"}}},
        {"checks",
         {{"type", "array"},
          {"items", schema_ref("FieldWarning")},
          {"description", "With ?checks=1 only: warnings about the fields read; [] for none"}}},
        {"reread",
         {{"type", "array"},
          {"items", {{"type", "string"}}},
          {"description",
           "With ?checks=1: fields the model re-read after a failed check; present when the "
           "reask setting is on"}}},
        {"pages", schema_ref("Pages")}}},
      {"required", {"success", "data", "file_name"}},
      {"additionalProperties", false}};
}

Json schemas() {
  Json all = Json::object();
  all["Failure"] = failure_schema();
  all["FieldWarning"] =
      Json{{"type", "object"},
           {"description", "A warning about one field; the data itself is never changed"},
           {"properties",
            {{"field",
              {{"type", "string"},
               {"description",
                "The keys from the top of data joined by \".\", list positions counted from 0"},
               {"examples", {"requisites.inn", "items.1.amount"}}}},
             {"message", {{"type", "string"}, {"description", "What is wrong, in Russian"}}}}},
           {"required", {"field", "message"}},
           {"additionalProperties", false}};
  all["Pages"] = Json{
      {"type", "object"},
      {"description",
       "With ?pages=N only: the pages read of the document's pages (a document without pages "
       "counts as 1 of 1)"},
      {"properties",
       {{"read", {{"type", "integer"}}},
        {"total", {{"type", "integer"}}},
        {"notice",
         {{"type", "string"},
          {"description", "Why fewer pages than asked were read, in Russian; absent when none"}}}}},
      {"required", {"read", "total"}},
      {"additionalProperties", false}};
  for (const extraction::DocumentType& type : extraction::document_types()) {
    const std::string stem = component_stem(type.key);
    all[stem + "Result"] = result_schema(type);
    Json data = reply_data_schema(extraction::answer_schema(type));
    data["description"] =
        "The fields the model read, as it answered them: the keys of the type's answer schema, "
        "none of them required (a key the model left out is absent, one it added is kept); {} "
        "when the answer held no JSON";
    all[stem + "Data"] = std::move(data);
  }
  return all;
}

Json parameters() {
  return Json{
      {"pages",
       {{"name", "pages"},
        {"in", "query"},
        {"required", false},
        {"description",
         "Read the first N pages of a PDF or TIFF (by default the first three pages' text, or "
         "a picture of the first page); the reply then carries pages. Anything but a whole "
         "number from 1 to " +
             std::to_string(service::kMaxPages) + " gets 400"},
        {"schema", {{"type", "integer"}, {"minimum", 1}, {"maximum", service::kMaxPages}}}}},
      {"checks",
       {{"name", "checks"},
        {"in", "query"},
        {"required", false},
        {"description",
         "1: a successful reply carries checks, the warnings about the fields read (check "
         "digits, dates, invoice sums). Other values are ignored"},
        {"schema", {{"type", "string"}, {"enum", {"1"}}}}}},
      {"requestId",
       {{"name", std::string(kRequestIdHeader)},
        {"in", "header"},
        {"required", false},
        {"description", "The request's id for the logs, sent back in the reply; one of 1 to " +
                            std::to_string(kMaxRequestIdBytes) +
                            " characters of A-Z, a-z, 0-9, \".\", \"_\" and \"-\" is kept, "
                            "otherwise a new one is made"},
        {"schema", {{"type", "string"}}}}}};
}

Json request_bodies() {
  return Json{
      {"Document",
       {{"required", true},
        {"description",
         "The document as the file part \"file\" of a multipart form. The whole body may take "
         "at most " +
             megabytes(kMaxRequestBytes) +
             "; the part must carry a file name, whose extension decides how the document is "
             "read. Other parts are ignored; of several file parts named file the first is "
             "used"},
        {"content",
         {{"multipart/form-data",
           {{"schema",
             {{"type", "object"},
              {"properties",
               {{"file",
                 {{"type", "string"},
                  {"contentMediaType", "application/octet-stream"},
                  {"description",
                   "The document, its file name ending in one of " + accepted_list()}}}}},
              {"required", {"file"}}}}}}}}}}};
}

Json responses() {
  return Json{
      {"BadRequest",
       failure_response("No file part named file with a file name («Файл не передан»), ?pages "
                        "out of range, or a head whose body length is ambiguous (the connection "
                        "is then closed)")},
      {"Malformed", failure_response("A head whose body length is ambiguous (Content-Length with "
                                     "Transfer-Encoding, two lengths): the connection is closed")},
      {"Unauthorized",
       failure_response("A token is set and the request carries none or another one",
                        {{"WWW-Authenticate", header_ref("WWWAuthenticate")}})},
      {"TooLarge", failure_response("The body is over " + megabytes(kMaxRequestBytes) +
                                    ": refused straight after the head when its length is "
                                    "announced, cut there when it is chunked")},
      {"HeadTooLarge", failure_response("The request head is over " +
                                        std::to_string(kMaxHeaderBytes / 1024) + " KB")},
      {"Unreadable", failure_response("The document cannot be read (a format not accepted, a "
                                      "damaged or too large file) or an internal error")},
      {"Unavailable",
       failure_response("Try again later: every worker busy and the queue full, no room for "
                        "the document's pictures, no open files left, settings that cannot be "
                        "used, or the service stopping",
                        retry_after_headers())}};
}

Json headers() {
  return Json{{"RequestId",
               {{"description", "The request's id: the one sent, when it was kept, or a new one"},
                {"schema", {{"type", "string"}}}}},
              {"RetryAfter",
               {{"description", "Seconds to wait before sending the request again"},
                {"schema", {{"type", "integer"}, {"examples", {kRetryAfterSeconds}}}}}},
              {"WWWAuthenticate", {{"schema", {{"const", "Bearer"}}}}}};
}

}  // namespace

Json openapi_document() {
  return Json{
      {"openapi", "3.1.0"},
      {"info",
       {{"title", "docextract HTTP API"},
        {"version", kProgramVersion},
        {"description",
         "Reads Russian documents with a language model and returns their fields as JSON. Every "
         "reply but /metrics and this document is compact JSON with sorted members and "
         "non-ASCII characters as \\u escapes; every reply allows any origin (CORS), and the "
         "extraction routes answer OPTIONS as a preflight. The window mode serves the "
         "extraction routes and this document; the service mode (--serve) also /healthz, "
         "/readyz and /metrics."}}},
      {"servers",
       {{{"url", "http://127.0.0.1:" + std::to_string(kApiPort)},
         {"description", "The default address; --host and --port change it"}}}},
      {"tags",
       {{{"name", "extraction"}, {"description", "Reading documents"}},
        {{"name", "service"}, {"description", "Probes, metrics and this description"}}}},
      {"paths", paths()},
      {"components",
       {{"schemas", schemas()},
        {"parameters", parameters()},
        {"requestBodies", request_bodies()},
        {"responses", responses()},
        {"headers", headers()},
        {"securitySchemes",
         {{kTokenScheme,
           {{"type", "http"},
            {"scheme", "bearer"},
            {"description",
             "Needed only where the administrator set a token (DOCEXTRACT_API_TOKEN, "
             "DOCEXTRACT_API_TOKEN_FILE, the credential api_token or api_token in "
             "ai_settings.json): \"Authorization: Bearer <token>\"; without it 401"}}}}}}}};
}

std::string openapi_text() { return openapi_document().dump(2) + "\n"; }

}  // namespace docextract::app
