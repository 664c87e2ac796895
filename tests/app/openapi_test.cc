// The API's description of itself: served at /openapi.json without a token, kept equal to
// docs/openapi.json, and true to the routes, replies and parameters the server really has.
#include "app/openapi.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "api_test_support.h"
#include "app/api_server.h"
#include "extraction/document_types.h"
#include "service/page_reading.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace docextract::app {
namespace {

using testing::FakeHttpServer;

// The value a {"$ref": "#/components/..."} object stands for.
const Json& resolve(const Json& document, const Json& value) {
  if (!value.contains("$ref")) return value;
  const std::string where = value["$ref"].get<std::string>();
  EXPECT_TRUE(where.starts_with("#/")) << where;
  return document.at(Json::json_pointer(where.substr(1)));
}

// docs/openapi.json is what the program serves; DOCEXTRACT_UPDATE_OPENAPI=1 writes it anew
// (scripts/update-openapi.sh).
TEST(OpenApiTest, RepositoryCopyEqualsTheServedDocument) {
  const std::filesystem::path copy =
      std::filesystem::path(DOCEXTRACT_SOURCE_DIR) / "docs" / "openapi.json";
  const char* update = std::getenv("DOCEXTRACT_UPDATE_OPENAPI");
  if (update != nullptr && std::string(update) == "1") {
    testing::write_file(copy, openapi_text());
    GTEST_SKIP() << "wrote " << copy;
  }
  ASSERT_TRUE(std::filesystem::exists(copy)) << "run scripts/update-openapi.sh";
  EXPECT_TRUE(testing::read_file(copy) == openapi_text())
      << copy << " differs from the document the program serves: run "
      << "scripts/update-openapi.sh and commit the file";
}

// Public, unlike the extraction routes beside it: a client reads it to learn how to call the
// API, token included. The same bytes every time, in both modes.
TEST(OpenApiTest, ServedWithoutTheTokenTheSameBytesEveryCall) {
  FakeHttpServer provider;
  for (const bool service : {true, false}) {
    ApiBase base(provider);
    RunningApi api(base.paths, {.service = service, .environment_token = "t-env"});
    httplib::Client client = api.client();
    for (int call = 0; call < 2; ++call) {
      auto reply = client.Get(std::string(kOpenApiPath));
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200) << reply->body;
      EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
      EXPECT_TRUE(reply->body == openapi_text()) << "service " << service << ", call " << call;
    }
    auto refused =
        client.Post("/api/extract_company",
                    httplib::MultipartFormDataItems{{"file", "x", "a.txt", "text/plain"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
  }
}

// Every route the document lists is served, answering a bare request with a status it lists;
// every document type has its route; the refusals are the failure record it describes.
TEST(OpenApiTest, DocumentedRoutesAreServedWithTheStatusesListed) {
  const Json document = openapi_document();
  FakeHttpServer provider;
  ApiBase base(provider);
  RunningApi api(base.paths, {.service = true});
  httplib::Client client = api.client();

  std::set<std::string> documented;
  for (const auto& [path, item] : document["paths"].items()) {
    documented.insert(path);
    ASSERT_EQ(item.size(), 1u) << path << ": one method a route";
    const std::string method = item.begin().key();
    const Json& operation = item.begin().value();
    auto reply = method == "get" ? client.Get(path) : client.Post(path, "", "text/plain");
    ASSERT_TRUE(reply) << path;
    EXPECT_TRUE(operation["responses"].contains(std::to_string(reply->status)))
        << method << " " << path << " answered " << reply->status << ", not documented";
    EXPECT_NE(reply->status, 404) << path;
    if (method == "post") {
      EXPECT_EQ(reply->status, 400) << path << ": no file sent";
    }
  }
  for (const extraction::DocumentType& type : extraction::document_types()) {
    EXPECT_TRUE(documented.contains("/api/extract_" + std::string(type.key))) << type.key;
  }

  // A refusal as the API sends it has exactly the members the failure record describes.
  const Json& failure = document["components"]["schemas"]["Failure"];
  auto refused =
      client.Post("/api/extract_passport?pages=" + std::to_string(service::kMaxPages + 1),
                  httplib::MultipartFormDataItems{{"file", "x", "a.txt", "text/plain"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  const Json record = Json::parse(refused->body);
  std::set<std::string> sent;
  for (const auto& [name, value] : record.items()) sent.insert(name);
  std::set<std::string> described;
  for (const auto& [name, value] : failure["properties"].items()) described.insert(name);
  EXPECT_EQ(sent, described);
  EXPECT_EQ(failure["additionalProperties"], false);
}

// The answer schema of `type` as a reply's data is described: the same properties and types
// at every depth, none required, none forbidden.
void expect_data_follows_answer(const Json& data, const Json& answer, const std::string& where) {
  EXPECT_FALSE(data.contains("required")) << where;
  EXPECT_FALSE(data.contains("additionalProperties")) << where;
  EXPECT_EQ(data.value("type", Json()), answer.value("type", Json())) << where;
  if (answer.contains("items")) {
    ASSERT_TRUE(data.contains("items")) << where;
    expect_data_follows_answer(data["items"], answer["items"], where + "[]");
  }
  if (!answer.contains("properties")) return;
  ASSERT_EQ(data["properties"].size(), answer["properties"].size()) << where;
  for (const auto& [key, property] : answer["properties"].items()) {
    ASSERT_TRUE(data["properties"].contains(key)) << where << "." << key;
    expect_data_follows_answer(data["properties"][key], property, where + "." + key);
  }
}

TEST(OpenApiTest, EachTypeRepliesWithItsAnswerSchemaAndTheQueryParameters) {
  const Json document = openapi_document();
  for (const extraction::DocumentType& type : extraction::document_types()) {
    const std::string key(type.key);
    const Json& operation = document["paths"]["/api/extract_" + key]["post"];
    const Json& content = operation["responses"]["200"]["content"]["application/json"];
    const Json& choices = content["schema"]["oneOf"];
    ASSERT_EQ(choices.size(), 2u) << key;
    const Json& result = resolve(document, choices[0]);
    EXPECT_EQ(resolve(document, choices[1]), document["components"]["schemas"]["Failure"]);
    EXPECT_EQ(result["properties"]["success"]["const"], true) << key;
    for (const char* optional : {"checks", "pages", "reread"}) {
      EXPECT_TRUE(result["properties"].contains(optional)) << key << " " << optional;
    }
    expect_data_follows_answer(resolve(document, result["properties"]["data"]),
                               extraction::answer_schema(type), key);

    std::set<std::string> parameters;
    for (const Json& parameter : operation["parameters"]) {
      parameters.insert(resolve(document, parameter)["name"].get<std::string>());
    }
    EXPECT_EQ(parameters, (std::set<std::string>{"pages", "checks", "X-Request-Id"})) << key;
    const Json& file =
        resolve(document, operation["requestBody"])["content"]["multipart/form-data"]["schema"];
    EXPECT_EQ(file["required"], Json::array({"file"})) << key;
  }
  const Json& pages = document["components"]["parameters"]["pages"]["schema"];
  EXPECT_EQ(pages["minimum"], 1);
  EXPECT_EQ(pages["maximum"], service::kMaxPages);
}

}  // namespace
}  // namespace docextract::app
