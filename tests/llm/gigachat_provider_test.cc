// Provider "gigachat" against a fake GigaChat service: HTTPS on 127.0.0.1 with a test
// certificate authority that the client is told to trust.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "llm/gigachat_tokens.h"
#include "llm/http_client.h"
#include "llm_test_support.h"
#include "service/ai_service.h"
#include "support/fake_http_server.h"
#include "support/stored_name.h"
#include "support/temp_dir.h"

namespace docextract {
namespace {

using testing::FakeHttpServer;
using testing::fixture;
using testing::RecordedRequest;
using testing::reply;
using testing::ScriptedReply;
using testing::TempDir;
using testing::TlsFiles;

// The fake server serves these paths, and `service()` joins the same constants to the server's
// address, so the client and the scripts cannot drift apart.
constexpr const char* kOauthPath = "/api/v2/oauth";
constexpr const char* kFilesPath = "/api/v1/files";
constexpr const char* kChatPath = "/api/v1/chat/completions";
constexpr const char* kFileId = "3f6c1a9e-0b7d-4c55-9a1e-2f7b8c9d0e11";
// It matches only the upload id that `SetUp` scripts. A test that hands out other ids has to
// script their delete paths itself, as the page test does.
const std::string kDeletePath = std::string(kFilesPath) + "/" + kFileId + "/delete";

// The letter picks the issuing authority: "a" yields `tls/server_a.pem` with its key, which
// belongs with the `tls/ca_a.pem` that `service()` trusts, while "b" yields a certificate the
// client must reject.
TlsFiles server_certificate(const std::string& authority) {
  return TlsFiles{fixture("tls/server_" + authority + ".pem").string(),
                  fixture("tls/server_" + authority + ".key").string()};
}

ScriptedReply json_reply(int status, const Json& body) {
  return reply(status, body.dump(), "application/json");
}

// Comparing only the paths checks the number and order of calls in one assertion. Tests that go on
// to index into the requests make it an `ASSERT`, so that a shorter list ends the test first.
std::vector<std::string> paths_of(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> paths;
  for (const auto& request : requests) paths.push_back(request.path);
  return paths;
}

// Returns the first match as a pointer into the caller's vector, or null if there is none. The
// pointer is good only while that vector lives, so a caller that keeps it must hold the vector in
// a variable.
const RecordedRequest* find_request(const std::vector<RecordedRequest>& requests,
                                    const std::string& path) {
  for (const auto& request : requests) {
    if (request.path == path) return &request;
  }
  return nullptr;
}

class GigaChatProviderTest : public ::testing::Test {
 protected:
  // Table-driven tests also call this by hand between cases. It replaces the scripts and drops the
  // kept token, but the server's request log goes on growing, which is why those tests remember a
  // `before` count and cut off the earlier requests.
  void SetUp() override {
    // Each case starts without a kept token (a later server may get an earlier one's port).
    llm::gigachat_tokens().forget_all();
    // The last reply scripted for a path goes on serving later requests, so one entry is enough
    // for tests that upload or chat several times. The large `expires_at` lets the token be kept
    // between calls; the value 1000 used further down does not.
    server_.script_path(
        kOauthPath,
        {json_reply(200, {{"access_token", "token-abc"}, {"expires_at", 1893456000000}})});
    server_.script_path(
        kFilesPath,
        {json_reply(200, {{"id", kFileId}, {"object", "file"}, {"purpose", "general"}})});
    server_.script_path(kChatPath, {testing::chat_completion_reply("{\"ИНН\": \"7707083893\"}")});
    server_.script_path(kDeletePath, {json_reply(200, {{"id", kFileId}, {"deleted", true}})});
  }

  // Builds a new `AIService` on each call, so whatever two calls share, such as the token, must
  // live outside the service object, in `llm::gigachat_tokens()`.
  service::AIService service(Json extra_settings = Json::object()) const {
    Json settings = {{"ai_provider", "gigachat"}, {"ai_api_key", "auth-key-b64=="}};
    // `update` overwrites members that already exist, so a test can replace the default key or add
    // a scope or model without repeating the rest.
    settings.update(extra_settings);
    service::AIService svc(settings);
    svc.gigachat_options.oauth_url = server_.url() + kOauthPath;
    svc.gigachat_options.api_base = server_.url() + "/api/v1";
    // Without this authority the handshake with `server_` would fail, which is what
    // `GigaChatCertificateTest` provokes on purpose.
    svc.gigachat_options.extra_ca_file = fixture("tls/ca_a.pem").string();
    return svc;
  }

  // gtest builds a new fixture for each test, so each one starts with an empty request log and its
  // own folder. Counts such as `request_count() == 0` rely on that.
  FakeHttpServer server_{server_certificate("a")};
  TempDir dir_;
};

TEST_F(GigaChatProviderTest, UploadsChatsWithTheFileAndDeletesIt) {
  // The length is given because the content holds a zero byte, at which the plain constructor
  // would stop after nine characters. The 28 also takes in the literal's closing zero.
  const std::string bytes("%PDF-1.7\n\0\xff\xfe binary \r\n tail", 28);
  // The upper-case extension must still give `application/pdf`, and the Cyrillic name must reach
  // the upload unchanged; both are checked on the file part below.
  auto path = dir_.write("a1b2c3_Карточка предприятия.PDF", bytes);

  service::ChatResult result = service().chat("Извлеки реквизиты", nullptr, {}, path.string());

  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.response, "{\"ИНН\": \"7707083893\"}");
  auto requests = server_.requests();
  // Fatal on purpose: the blocks below index `requests[0]` to `requests[3]`, which is valid only
  // if exactly these four calls were made.
  ASSERT_EQ(paths_of(requests),
            (std::vector<std::string>{kOauthPath, kFilesPath, kChatPath, kDeletePath}));

  const RecordedRequest& token = requests[0];
  EXPECT_EQ(token.method, "POST");
  EXPECT_EQ(token.header("Authorization"), "Basic auth-key-b64==");
  // The id differs on each run, so only its form can be checked.
  EXPECT_TRUE(testing::is_uuid4_string(token.header("RqUID"))) << token.header("RqUID");
  EXPECT_EQ(token.header("Accept"), "application/json");
  EXPECT_EQ(token.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(token.body, "scope=GIGACHAT_API_PERS");

  const RecordedRequest& upload = requests[1];
  EXPECT_EQ(upload.method, "POST");
  EXPECT_EQ(upload.header("Authorization"), "Bearer token-abc");
  // The form may carry its two parts in either order. The swap below exchanges the two pointers,
  // not the parts, so that `file` points at the file part in both cases.
  ASSERT_EQ(upload.parts.size(), 2u);
  const auto* file = &upload.parts[0];
  const auto* purpose = &upload.parts[1];
  if (file->name != "file") std::swap(file, purpose);
  EXPECT_EQ(file->name, "file");
  EXPECT_EQ(file->filename, "a1b2c3_Карточка предприятия.PDF");
  EXPECT_EQ(file->content_type, "application/pdf");
  EXPECT_EQ(file->content, bytes);
  EXPECT_EQ(purpose->name, "purpose");
  EXPECT_EQ(purpose->content, "general");

  const RecordedRequest& chat = requests[2];
  EXPECT_EQ(chat.header("Authorization"), "Bearer token-abc");
  Json expected = {{"model", "GigaChat"},
                   {"messages", Json::array({{{"role", "user"},
                                              {"content", "Извлеки реквизиты"},
                                              {"attachments", Json::array({kFileId})}}})}};
  // Comparing the whole body also fails on members that should not be there, for example
  // `functions` when no schema was given.
  EXPECT_EQ(chat.json(), expected);

  const RecordedRequest& deletion = requests[3];
  EXPECT_EQ(deletion.method, "POST");
  EXPECT_EQ(deletion.header("Authorization"), "Bearer token-abc");
  EXPECT_EQ(deletion.header("Content-Type"), "application/json");
  EXPECT_EQ(deletion.body, "{}");
  // The scripted deletion reply says `"deleted": true`, and only such a confirmation leaves the
  // warning empty.
  EXPECT_EQ(result.warning, "");
}

// A document read page by page: each picture uploaded from memory in page order, one message
// per page with its picture (the service takes one per message), the prompt last, and every
// upload deleted afterwards.
TEST_F(GigaChatProviderTest, PagesAreUploadedAndEachAttachedToAMessageOfItsPage) {
  const std::string ids[] = {"11111111-0b7d-4c55-9a1e-2f7b8c9d0e11",
                             "22222222-0b7d-4c55-9a1e-2f7b8c9d0e11"};
  // The replies are used up in order, so the first upload gets `ids[0]` and the second `ids[1]`.
  // The expected attachments below depend on this pairing.
  server_.script_path(kFilesPath, {json_reply(200, {{"id", ids[0]}, {"object", "file"}}),
                                   json_reply(200, {{"id", ids[1]}, {"object", "file"}})});
  // `SetUp` scripted a deletion only for `kFileId`, so each of the new ids needs a reply of its
  // own.
  for (const std::string& id : ids) {
    server_.script_path(std::string(kFilesPath) + "/" + id + "/delete",
                        {json_reply(200, {{"id", id}, {"deleted", true}})});
  }
  const std::string png("\x89PNG page one", 14);
  const std::string jpeg("\xff\xd8 page three", 13);
  // Page 2 has text but no picture, which is the case that shows how text without a picture is
  // grouped. Pages 1 and 3 use different image types to check the extensions of the upload names.
  const std::vector<service::PayloadPart> parts = {
      {.page = 1, .text = "--- Страница 1 ---"},
      {.page = 1, .mime_type = "image/png", .image = {.bytes = png}},
      {.page = 2, .text = "--- Страница 2 ---\nИНН 7707083893"},
      {.page = 3, .text = "--- Страница 3 ---"},
      {.page = 3, .mime_type = "image/jpeg", .image = {.bytes = jpeg}},
  };

  const service::ChatResult result = service().chat("Извлеки реквизиты", nullptr, {}, {}, parts);

  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.warning, "");
  const auto requests = server_.requests();
  ASSERT_EQ(paths_of(requests),
            (std::vector<std::string>{kOauthPath, kFilesPath, kFilesPath, kChatPath,
                                      std::string(kFilesPath) + "/" + ids[0] + "/delete",
                                      std::string(kFilesPath) + "/" + ids[1] + "/delete"}));
  // The names are made from the page number and the image type. Page 2 has nothing to upload, so
  // the second upload is `page3.jpg` and not `page2.jpg`.
  const std::pair<std::string, std::string> uploaded[] = {{"page1.png", png}, {"page3.jpg", jpeg}};
  // Request 0 is the token call, so upload `i` is request `1 + i`. The `found` flag catches an
  // upload without a file part, for which the inner checks would never run.
  for (size_t i = 0; i < 2; ++i) {
    bool found = false;
    for (const auto& part : requests[1 + i].parts) {
      if (part.name != "file") continue;
      found = true;
      EXPECT_EQ(part.filename, uploaded[i].first);
      EXPECT_EQ(part.content, uploaded[i].second);
    }
    EXPECT_TRUE(found) << "upload " << i;
  }
  // A picture closes a message. Page 1's text goes with the first picture; page 2 has none, so its
  // text is joined by a newline to page 3's and travels with the second picture. The prompt
  // follows as a message without attachments.
  const Json expected =
      Json::array({{{"role", "user"},
                    {"content", "--- Страница 1 ---"},
                    {"attachments", Json::array({ids[0]})}},
                   {{"role", "user"},
                    {"content", "--- Страница 2 ---\nИНН 7707083893\n--- Страница 3 ---"},
                    {"attachments", Json::array({ids[1]})}},
                   {{"role", "user"}, {"content", "Извлеки реквизиты"}}});
  EXPECT_EQ(requests[3].json()["messages"], expected);
}

// A token serves every document until shortly before it expires: two pictures cost one token
// request, and each costs an upload, a chat and a deletion.
TEST_F(GigaChatProviderTest, DocumentsShareOneTokenUntilItExpires) {
  auto path = dir_.write("scan.png", "\x89PNG");
  // Each call uses a fresh service object, so the second one can skip the token request only
  // because the token is kept outside the service.
  ASSERT_TRUE(service()._chat_gigachat("Первый", path.string()).success);
  ASSERT_TRUE(service()._chat_gigachat("Второй", path.string()).success);
  const auto requests = server_.requests();
  // One token call and twice the three calls for upload, chat and deletion make seven requests,
  // which is where the offset 7 below comes from.
  EXPECT_EQ(paths_of(requests),
            (std::vector<std::string>{kOauthPath, kFilesPath, kChatPath, kDeletePath, kFilesPath,
                                      kChatPath, kDeletePath}));
  for (const auto& request : requests) {
    if (request.path != kOauthPath) {
      EXPECT_EQ(request.header("Authorization"), "Bearer token-abc");
    }
  }

  // Another scope is another token; a token about to expire is not kept at all.
  server_.script_path(kOauthPath,
                      {json_reply(200, {{"access_token", "short"}, {"expires_at", 1000}})});
  // There is no file here, so a call costs only a chat and, if needed, a token. With `expires_at`
  // at 1000 the token is used for the call it was fetched for and then fetched again for the next
  // one.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(service({{"gigachat_scope", "GIGACHAT_API_B2B"}})._chat_gigachat("Ещё").success);
  }
  const auto later = server_.requests();
  EXPECT_EQ(paths_of({later.begin() + 7, later.end()}),
            (std::vector<std::string>{kOauthPath, kChatPath, kOauthPath, kChatPath}));
}

// A token the service no longer takes (401) is replaced once and the call made again; the new
// token serves the next document too.
TEST_F(GigaChatProviderTest, RefusedTokenIsRenewedOnceAndTheCallRepeated) {
  // The two tokens are handed out in order, so the `Authorization` headers below show which calls
  // were made before the renewal and which after it.
  server_.script_path(
      kOauthPath,
      {json_reply(200, {{"access_token", "token-abc"}, {"expires_at", 1893456000000}}),
       json_reply(200, {{"access_token", "token-new"}, {"expires_at", 1893456000000}})});
  // The refusal answers the first chat only. The second reply serves the repeated chat and then
  // the chat of the second document.
  server_.script_path(kChatPath,
                      {json_reply(401, {{"status", 401}, {"message", "Token has expired"}}),
                       testing::chat_completion_reply("{}")});
  auto path = dir_.write("scan.png", "\x89PNG");
  service::ChatResult result = service()._chat_gigachat("Извлеки", path.string());
  ASSERT_TRUE(result.success) << result.error;
  ASSERT_TRUE(service()._chat_gigachat("Без файла").success);

  const auto requests = server_.requests();
  // The upload appears once: after the renewal only the refused chat is repeated, with the file id
  // already obtained. The last chat has no token call before it, because the new token replaced
  // the old one in the store.
  ASSERT_EQ(paths_of(requests),
            (std::vector<std::string>{kOauthPath, kFilesPath, kChatPath, kOauthPath, kChatPath,
                                      kDeletePath, kChatPath}));
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer token-abc");
  EXPECT_EQ(requests[4].header("Authorization"), "Bearer token-new");
  // The repeated call must carry the same body, including the attachment; only the token changes.
  EXPECT_EQ(requests[4].json(), requests[2].json());
  // The file was uploaded under the old token but is deleted under the new one, as the old one has
  // been refused by then.
  EXPECT_EQ(requests[5].header("Authorization"), "Bearer token-new");
  EXPECT_EQ(requests[6].header("Authorization"), "Bearer token-new");
}

// Scripts a connection that closes without an answer. The client then sees a transport failure,
// which is treated differently from an error status: the deletion is tried again after the first
// but not after the second.
ScriptedReply dropped_connection() {
  ScriptedReply dropped;
  dropped.drop_connection = true;
  return dropped;
}

// A deletion the service does not confirm leaves the outcome as it was and warns, naming the
// file, on the error output and in the result; a deletion cut off on the way is sent once more.
TEST_F(GigaChatProviderTest, UnconfirmedDeletionWarnsAndKeepsTheResult) {
  const std::string warning = "Предупреждение: GigaChat не удалил загруженный файл " +
                              std::string(kFileId) +
                              "; удалите его вручную в личном кабинете GigaChat";
  // `attempts` is the number of delete requests expected at the server, and `confirmed` tells
  // whether the run must end without a warning.
  struct Case {
    std::string name;
    std::vector<ScriptedReply> deletion;
    size_t attempts;
    bool confirmed;
  };
  // Only a reply that says `"deleted": true` counts as confirmation, so status 200 with `false`,
  // with no such member or with plain text still warns. Any answer at all ends the attempts at
  // one; a dropped connection allows a second, and no third.
  const std::vector<Case> cases = {
      {"refused", {json_reply(500, {{"status", 500}, {"message", "internal"}})}, 1, false},
      {"not deleted", {json_reply(200, {{"id", kFileId}, {"deleted", false}})}, 1, false},
      {"no verdict", {json_reply(200, {{"id", kFileId}})}, 1, false},
      {"not JSON", {reply(200, "ok", "text/plain")}, 1, false},
      {"cut off twice", {dropped_connection(), dropped_connection()}, 2, false},
      {"cut off once",
       {dropped_connection(), json_reply(200, {{"id", kFileId}, {"deleted", true}})},
       2,
       true},
  };
  auto path = dir_.write("passport.jpg", "\xff\xd8\xff");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Besides restoring the scripts, this forgets the token. Otherwise the later cases would make
    // no token call and `kOauthPath` would be missing from their lists.
    SetUp();
    server_.script_path(kDeletePath, c.deletion);
    size_t before = server_.request_count();

    ::testing::internal::CaptureStderr();
    // The captured text is fetched before the first `ASSERT`. An early return with the capture
    // still open would swallow later messages and make the next `CaptureStderr` abort.
    service::ChatResult result = service().chat("Извлеки", nullptr, {}, path.string());
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.response, "{\"ИНН\": \"7707083893\"}");
    // The JSON form has no member for the warning, so its readers see the same record as after a
    // confirmed deletion. The warning travels only in the field and on the error output.
    EXPECT_EQ(service::to_json(result),
              Json({{"success", true}, {"response", "{\"ИНН\": \"7707083893\"}"}}));
    EXPECT_EQ(result.warning, c.confirmed ? "" : warning);
    // The exact comparison also shows that two failed attempts give one line and not two.
    EXPECT_EQ(stderr_text, c.confirmed ? "" : warning + "\n");
    auto requests = server_.requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
    std::vector<std::string> expected = {kOauthPath, kFilesPath, kChatPath};
    // Appends the delete path `attempts` times: with 2, the list ends in two delete calls in a
    // row.
    expected.insert(expected.end(), c.attempts, kDeletePath);
    EXPECT_EQ(paths_of(requests), expected);
  }
}

TEST_F(GigaChatProviderTest, FailedChatKeepsItsErrorAndStillWarnsAboutTheFile) {
  // The single 401 answers the repeated chat as well, so renewing the token does not help and the
  // chat really fails. The deletion then goes unconfirmed, and two problems meet in one result.
  server_.script_path(kChatPath,
                      {json_reply(401, {{"status", 401}, {"message", "Token has expired"}})});
  server_.script_path(kDeletePath, {json_reply(200, {{"id", kFileId}, {"deleted", false}})});
  auto path = dir_.write("passport.jpg", "\xff\xd8\xff");

  ::testing::internal::CaptureStderr();
  service::ChatResult result = service().chat("Извлеки", nullptr, {}, path.string());
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();

  EXPECT_FALSE(result.success);
  EXPECT_NE(result.error.find("Token has expired"), std::string::npos) << result.error;
  // The chat's error is the only one in the record. The deletion must neither replace it nor add
  // to it; the leftover file is named in `warning` alone.
  EXPECT_EQ(service::to_json(result), service::failure_record(result.error));
  EXPECT_NE(result.warning.find(kFileId), std::string::npos) << result.warning;
  EXPECT_EQ(stderr_text, result.warning + "\n");
}

TEST_F(GigaChatProviderTest, WithoutFileSendsNoAttachmentsAndUploadsNothing) {
  // A missing path and an empty one both mean that there is no file.
  for (const std::optional<std::string>& file_path :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    size_t before = server_.request_count();

    service::ChatResult result = service()._chat_gigachat("Привет", file_path);

    ASSERT_TRUE(result.success) << result.error;
    auto requests = server_.requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
    // The second time, the first time's token is still good.
    const std::vector<std::string> expected = before == 0
                                                  ? std::vector<std::string>{kOauthPath, kChatPath}
                                                  : std::vector<std::string>{kChatPath};
    // On the first round the log is empty and the token has to be fetched; on the second the chat
    // stands alone. The assertion is fatal because `requests.back()` needs at least one entry.
    ASSERT_EQ(paths_of(requests), expected);
    Json message = requests.back().json()["messages"][0];
    EXPECT_EQ(message, (Json{{"role", "user"}, {"content", "Привет"}}));
    EXPECT_FALSE(message.contains("attachments"));
  }
}

TEST_F(GigaChatProviderTest, ScopeAndModelComeFromTheSettings) {
  struct Case {
    Json settings;
    std::string scope_body;
    std::string model;
  };
  // Each case has its own pair of key and scope, so none can reuse a token kept from an earlier
  // case and each must send its scope to the token path.
  const std::vector<Case> cases = {
      {Json::object(), "scope=GIGACHAT_API_PERS", "GigaChat"},
      {{{"gigachat_scope", "GIGACHAT_API_B2B"}, {"gigachat_model", "GigaChat-Pro"}},
       "scope=GIGACHAT_API_B2B",
       "GigaChat-Pro"},
      {{{"gigachat_scope", "GIGACHAT_API_CORP"}}, "scope=GIGACHAT_API_CORP", "GigaChat"},
      // Empty or non-text values fall back to the defaults. (Another key: the first case's
      // token is still kept for the first key and this scope.)
      {{{"gigachat_scope", ""}, {"gigachat_model", nullptr}, {"ai_api_key", "second-key"}},
       "scope=GIGACHAT_API_PERS",
       "GigaChat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    size_t before = server_.request_count();
    service::ChatResult result = service(c.settings)._chat_gigachat("Привет");
    ASSERT_TRUE(result.success) << result.error;
    auto requests = server_.requests();
    // One token call and one chat per case. If a kept token were used, there would be only one
    // request and the two indexes below would point at the wrong ones.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].body, c.scope_body);
    EXPECT_EQ(requests[before + 1].json()["model"], c.model);
  }
}

// Every failure is a failure record with a Russian text that carries the service's status and
// message; an uploaded file is deleted again whatever went wrong after the upload.
TEST_F(GigaChatProviderTest, FailuresBecomeRecordsAndTheUploadIsStillDeleted) {
  // `reply` takes the place of the good answer on `failing_path`, while the other paths keep
  // theirs from `SetUp`. `expected_paths` then shows where the run stopped, and `error_parts` are
  // fragments, some of them bare word stems, that must all occur in the message.
  struct Case {
    std::string name;
    std::string failing_path;
    ScriptedReply reply;
    std::vector<std::string> expected_paths;
    std::vector<std::string> error_parts;
  };
  // The lists follow one rule: if no upload id was obtained, nothing is deleted; once there is
  // one, `kDeletePath` comes last. The 401 on the chat gives six requests, as the chat is tried
  // again with a new token before the failure is final.
  const std::vector<Case> cases = {
      {"token refused",
       kOauthPath,
       json_reply(401, {{"status", 401}, {"message", "Authorization error: header is incorrect"}}),
       {kOauthPath},
       {"токен", "401", "Authorization error: header is incorrect"}},
      {"token reply without token",
       kOauthPath,
       json_reply(200, {{"expires_at", 1}}),
       {kOauthPath},
       {"access_token"}},
      {"upload refused",
       kFilesPath,
       json_reply(413, {{"status", 413}, {"message", "Payload too large"}}),
       {kOauthPath, kFilesPath},
       {"загрузк", "413", "Payload too large"}},
      {"upload reply without id",
       kFilesPath,
       json_reply(200, {{"object", "file"}}),
       {kOauthPath, kFilesPath},
       {"id"}},
      {"chat refused even with a new token",
       kChatPath,
       json_reply(401, {{"status", 401}, {"message", "Token has expired"}}),
       {kOauthPath, kFilesPath, kChatPath, kOauthPath, kChatPath, kDeletePath},
       {"модел", "401", "Token has expired"}},
      {"chat stopped by the filter",
       kChatPath,
       json_reply(200, {{"choices", Json::array({{{"message", {{"content", "Не могу"}}},
                                                  {"finish_reason", "blacklist"}}})}}),
       {kOauthPath, kFilesPath, kChatPath, kDeletePath},
       {"фильтром содержимого", "blacklist"}},
      {"chat error that is not JSON",
       kChatPath,
       reply(500, "oops", "text/plain"),
       {kOauthPath, kFilesPath, kChatPath, kDeletePath},
       {"HTTP 500: oops"}},
      {"chat reply without choices",
       kChatPath,
       json_reply(200, {{"choices", Json::array()}}),
       {kOauthPath, kFilesPath, kChatPath, kDeletePath},
       {"choices"}},
      {"chat reply that is not JSON",
       kChatPath,
       reply(200, "<html>busy</html>", "text/html"),
       {kOauthPath, kFilesPath, kChatPath, kDeletePath},
       {"JSON"}},
  };
  auto path = dir_.write("scan.png", "\x89PNG");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // fresh scripts for every case
    server_.script_path(c.failing_path, {c.reply});
    size_t before = server_.request_count();

    service::ChatResult result = service()._chat_gigachat("Извлеки", path.string());

    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.response.has_value());
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(result.error.rfind("GigaChat: ", 0), 0u) << result.error;
    for (const auto& part : c.error_parts)
      EXPECT_NE(result.error.find(part), std::string::npos) << result.error;
    // Error texts reach users, so they must contain neither the key nor the token, even when the
    // failure concerns authorization.
    EXPECT_EQ(result.error.find("auth-key-b64=="), std::string::npos);
    EXPECT_EQ(result.error.find("token-abc"), std::string::npos);
    auto requests = server_.requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
    EXPECT_EQ(paths_of(requests), c.expected_paths);
  }
}

TEST_F(GigaChatProviderTest, LargeDocumentIsUploadedWhole) {
  // Three mebibytes and seven bytes is not a multiple of any usual buffer size, so the last block
  // is a partial one.
  std::string bytes(3 * 1024 * 1024 + 7, '\0');
  // The `i / 7` term stretches the repeat from 256 to 1792 bytes, so a lost or doubled 4096-byte
  // block changes the content and not just the length. For example, byte 7 is 917 + 1 = 918, and
  // its low eight bits give 150.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  auto path = dir_.write("scan.jpg", bytes);

  service::ChatResult result = service().chat("p", nullptr, {}, path.string());

  ASSERT_TRUE(result.success) << result.error;
  const auto requests = server_.requests();
  const RecordedRequest* upload = find_request(requests, kFilesPath);
  ASSERT_NE(upload, nullptr);
  EXPECT_FALSE(upload->header("Content-Length").empty());
  bool found = false;
  for (const auto& part : upload->parts) {
    if (part.name != "file") continue;
    found = true;
    EXPECT_EQ(part.filename, "scan.jpg");
    EXPECT_EQ(part.content_type, "image/jpeg");
    // A plain comparison, since `EXPECT_EQ` would print megabytes of binary data on failure.
    EXPECT_TRUE(part.content == bytes) << "the uploaded bytes differ";
  }
  EXPECT_TRUE(found);
}

TEST_F(GigaChatProviderTest, StopDuringTheChatStillDeletesTheUpload) {
  // Held back for a minute, this answer cannot arrive before the stop does, so the call can return
  // early only by being cancelled.
  ScriptedReply late = testing::chat_completion_reply("too late");
  late.delay = std::chrono::seconds(60);
  server_.script_path(kChatPath, {late});
  auto path = dir_.write("scan.pdf", "%PDF-1.7 document");
  service::AIService svc = service();
  std::stop_source stop;
  svc.cancel = stop.get_token();
  // Written by the stopper thread and read only after `join`, which makes the plain variable
  // enough. It and `stop` are declared before the thread, so they outlive it even if the test
  // leaves early.
  std::chrono::steady_clock::time_point stopped_at;
  std::jthread stopper([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waiting until the server has logged the chat ensures that the upload is finished and there
    // is a file to delete. The deadline ends the wait if the chat never comes, so that the test
    // fails instead of hanging.
    while (!find_request(server_.requests(), kChatPath) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stopped_at = std::chrono::steady_clock::now();
    stop.request_stop();
  });

  service::ChatResult result = svc.chat("p", nullptr, {}, path.string());
  // Taken before `join`, so that the time spent waiting for the stopper is not counted.
  const auto returned_at = std::chrono::steady_clock::now();
  stopper.join();

  EXPECT_FALSE(result.success);
  EXPECT_NE(result.error.find(llm::kCancelledMessage), std::string::npos) << result.error;
  // Far below the minute the chat would take; wide for a sanitizer build on a loaded machine.
  EXPECT_LT(returned_at - stopped_at, std::chrono::seconds(5));
  // The delete call goes out although the stop was requested earlier: the cleanup must not obey
  // the token that ended the chat.
  EXPECT_EQ(paths_of(server_.requests()),
            (std::vector<std::string>{kOauthPath, kFilesPath, kChatPath, kDeletePath}));
}

TEST_F(GigaChatProviderTest, FailedDeleteKeepsTheAnswer) {
  server_.script_path(kDeletePath, {json_reply(500, {{"status", 500}, {"message", "internal"}})});
  auto path = dir_.write("scan.jpg", "\xff\xd8\xff");

  service::ChatResult result = service()._chat_gigachat("Извлеки", path.string());

  ASSERT_TRUE(result.success) << result.error;
  // The failed deletion concerns only the cleanup, so the answer already received is kept and the
  // call still counts as a success.
  EXPECT_EQ(result.response, "{\"ИНН\": \"7707083893\"}");
  EXPECT_NE(find_request(server_.requests(), kDeletePath), nullptr);
}

TEST_F(GigaChatProviderTest, NullContentIsASuccessWithoutText) {
  // The reply also lacks `finish_reason`, which must not count as a failure. Null content gives an
  // empty optional, not an empty string.
  Json reply = {
      {"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", nullptr}}}}})}};
  server_.script_path(kChatPath, {json_reply(200, reply)});

  service::ChatResult result = service()._chat_gigachat("Привет");

  EXPECT_TRUE(result.success) << result.error;
  EXPECT_FALSE(result.response.has_value());
}

TEST_F(GigaChatProviderTest, UnreadableFileSendsNothing) {
  struct Case {
    std::string name;
    std::string path;
  };
  // A folder exists but cannot be read as a file, so checking for existence alone would let it
  // through.
  const std::vector<Case> cases = {
      {"missing file", (dir_ / "нет такого.pdf").string()},
      {"a folder", dir_.path().string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service::ChatResult result = service().chat("Извлеки", nullptr, {}, c.path);
    EXPECT_FALSE(result.success);
    EXPECT_NE(result.error.find(c.path), std::string::npos) << result.error;
  }
  // Not even a token call was made: the file has to be read before anything is sent.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(GigaChatProviderTest, EmptyKeyIsRefusedBeforeAnyRequest) {
  service::ChatResult result = service({{"ai_api_key", ""}})._chat_gigachat("Привет");

  EXPECT_FALSE(result.success);
  // The key is checked ahead of the token exchange, so the user reads about the key instead of an
  // authorization error from the service.
  EXPECT_NE(result.error.find("ключ"), std::string::npos) << result.error;
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(GigaChatProviderTest, KeyThatWouldSplitTheHeaderIsRefused) {
  // The key becomes part of the `Authorization` header, where a line break would start a header of
  // its own. The key is rejected whole, and the message must not repeat any of it.
  service::ChatResult result =
      service({{"ai_api_key", "abc\r\nX-Injected: 1"}})._chat_gigachat("Привет");

  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error.find("X-Injected"), std::string::npos) << result.error;
  EXPECT_EQ(server_.request_count(), 0u);
}

// With a schema, the answer is asked for as the arguments of the one function offered, whose
// parameters are the schema in GigaChat's form; without one, the body is as it always was.
class GigaChatSchemaTest : public GigaChatProviderTest {
 protected:
  // The schema has what the service's form leaves out, both at the top level and inside the array
  // items: types paired with `null`, and `additionalProperties`.
  const Json schema_ = Json::parse(R"({
    "type": "object",
    "properties": {
      "inn": {"type": ["string", "null"]},
      "items": {"type": "array", "items": {"type": "object",
        "properties": {"name": {"type": ["string", "null"]}, "amount": {"type": ["number", "null"]}},
        "required": ["name", "amount"], "additionalProperties": false}}
    },
    "required": ["inn", "items"],
    "additionalProperties": false
  })");
  // The options hold a pointer to `schema_`, not a copy, so the schema has to live as long as they
  // are in use. As members of one fixture they do.
  const service::ChatOptions options_{.schema = &schema_, .schema_name = "invoice"};

  // `arguments` may be an object or a JSON string, and the tests use both. The empty `content` and
  // the `function_call` finish reason belong to a normal reply of this kind and must not be taken
  // for an empty or interrupted answer.
  static Json function_call_reply(const Json& arguments) {
    return {{"choices",
             Json::array({{{"message",
                            {{"role", "assistant"},
                             {"content", ""},
                             {"function_call", {{"name", "invoice"}, {"arguments", arguments}}}}},
                           {"index", 0},
                           {"finish_reason", "function_call"}}})}};
  }

  // Returns a copy, because the vector searched here is gone once the statement ends. Call it only
  // after a chat request has been made; with several, it gives the first.
  std::string chat_body() const { return find_request(server_.requests(), kChatPath)->body; }
};

TEST_F(GigaChatSchemaTest, TheSchemaGoesAsTheOneFunctionToCall) {
  // Only the request matters here, so empty arguments are enough for an answer.
  server_.script_path(kChatPath, {json_reply(200, function_call_reply(Json::object()))});

  service::ChatResult result = service()._chat_gigachat("Извлеки", std::nullopt, {}, options_);

  ASSERT_TRUE(result.success) << result.error;
  // Compared as text and not as parsed JSON, so the order of the members is fixed too.
  // `["string","null"]` has become `"string"` and `additionalProperties` is gone at both levels,
  // while `required` still lists every field.
  const std::string expected =
      R"({"model":"GigaChat","messages":[{"role":"user","content":"Извлеки"}],)"
      R"("functions":[{"name":"invoice","description":"Записывает данные, извлечённые из )"
      R"(документа, в виде объекта с полями по схеме","parameters":{"type":"object",)"
      R"("properties":{"inn":{"type":"string"},"items":{"type":"array","items":{)"
      R"("type":"object","properties":{"name":{"type":"string"},"amount":{"type":"number"}},)"
      R"("required":["name","amount"]}}},"required":["inn","items"]}}],)"
      R"("function_call":{"name":"invoice"}})";
  EXPECT_EQ(chat_body(), expected);
}

TEST_F(GigaChatSchemaTest, WithoutASchemaTheBodyIsUnchanged) {
  service::ChatResult result = service()._chat_gigachat("Извлеки");

  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(chat_body(),
            R"({"model":"GigaChat","messages":[{"role":"user","content":"Извлеки"}]})");
}

// The service sends the arguments as an object; they come back as JSON text with the members in
// the schema's order. A reply that answers in text instead is read as before.
TEST_F(GigaChatSchemaTest, TheAnswerIsTheCallsArgumentsOrElseTheText) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::optional<std::string> answer;
  };
  // In the first case the reply puts `items` before `inn` and `amount` before `name`; the answer
  // returns to the schema's order, and `note`, which the schema does not know, is kept at the end.
  // Arguments that are already text pass through as they are, down to the space after the colon.
  const std::vector<Case> cases = {
      {"arguments as an object",
       json_reply(
           200,
           function_call_reply(Json::parse(
               R"({"items": [{"amount": 5, "name": "Болт", "note": "x"}], "inn": "7707083893"})"))),
       R"({"inn":"7707083893","items":[{"name":"Болт","amount":5,"note":"x"}]})"},
      {"arguments as text", json_reply(200, function_call_reply(R"({"inn": null})")),
       R"({"inn": null})"},
      {"no call, text", testing::chat_completion_reply(R"({"inn": "7707083893"})"),
       R"({"inn": "7707083893"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script_path(kChatPath, {c.reply});

    service::ChatResult result = service()._chat_gigachat("Извлеки", std::nullopt, {}, options_);

    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.response, c.answer);
    EXPECT_EQ(result.warning, "");
  }
}

// A service that refuses the function (400 naming it) is asked once more without it; the file
// is still deleted, and the result says what to do.
TEST_F(GigaChatSchemaTest, RefusedFunctionIsLeftOutOnceWithAWarning) {
  auto path = dir_.write("a1b2c3_счёт.pdf", "%PDF-1.7\n");
  // The message names `functions`, which is what tells this refusal from other 400 replies. The
  // second answer is there for the repeated chat.
  server_.script_path(
      kChatPath,
      {json_reply(400, {{"status", 400}, {"message", "Invalid params: functions[0].parameters"}}),
       testing::chat_completion_reply("{\"inn\": \"7707083893\"}")});

  service::ChatResult result = service()._chat_gigachat("Извлеки", path.string(), {}, options_);

  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.response, "{\"inn\": \"7707083893\"}");
  EXPECT_EQ(result.warning,
            "GigaChat не поддерживает ответ по схеме: модель спрошена без неё. Отключите «Ответ "
            "строго по схеме» в настройках.");
  const auto requests = server_.requests();
  // Both chats use the one upload, and it is deleted only after the second, which still needs the
  // file.
  ASSERT_EQ(paths_of(requests),
            (std::vector<std::string>{kOauthPath, kFilesPath, kChatPath, kChatPath, kDeletePath}));
  EXPECT_TRUE(requests[2].json().contains("functions"));
  Json second = requests[3].json();
  // Both members have to go: `function_call` would otherwise name a function that is no longer
  // offered. The messages, with their attachment, stay the same.
  EXPECT_FALSE(second.contains("functions"));
  EXPECT_FALSE(second.contains("function_call"));
  EXPECT_EQ(second["messages"], requests[2].json()["messages"]);
}

TEST_F(GigaChatSchemaTest, OtherRefusalsAreNotRepeated) {
  // The same status as above, but the message does not mention the function, so leaving it out
  // would not help. The second reply would show up as a success if the chat were repeated.
  server_.script_path(kChatPath, {json_reply(400, {{"status", 400}, {"message", "Bad request"}}),
                                  testing::chat_completion_reply("never")});

  service::ChatResult result = service()._chat_gigachat("Извлеки", std::nullopt, {}, options_);

  EXPECT_FALSE(result.success);
  EXPECT_NE(result.error.find("Bad request"), std::string::npos) << result.error;
  EXPECT_EQ(result.warning, "");
  const auto requests = server_.requests();
  // The outcome alone would not show a repeated chat that failed again, so the chat requests are
  // counted.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const RecordedRequest& r) { return r.path == kChatPath; }),
            1);
}

// The certificate is verified: a server whose certificate comes from an authority the client
// was not told to trust is refused before any request reaches it.
TEST(GigaChatCertificateTest, ServerFromAnotherAuthorityIsRefused) {
  // This server is local to the test and uses the other authority's certificate; the fixture's
  // server could not serve here, as its certificate is the trusted one.
  FakeHttpServer server{server_certificate("b")};
  server.script({json_reply(200, {{"access_token", "token-abc"}, {"expires_at", 1}})});
  struct Case {
    std::string name;
    std::string extra_ca_file;
    std::string error_part;
  };
  // The `GigaChat: ` prefix shows that a failed handshake is reported like any other failure. The
  // second message has to name the certificate file, so that the user knows which one is absent.
  const std::vector<Case> cases = {
      {"another authority trusted", fixture("tls/ca_a.pem").string(), "GigaChat: "},
      // The test binary has no certs/ folder beside it: only the system store is used.
      {"no certificate beside the program", "", "russian_trusted_root_ca.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service::AIService svc(Json{{"ai_provider", "gigachat"}, {"ai_api_key", "auth-key-b64=="}});
    svc.gigachat_options.oauth_url = server.url() + kOauthPath;
    svc.gigachat_options.api_base = server.url() + "/api/v1";
    svc.gigachat_options.extra_ca_file = c.extra_ca_file;

    service::ChatResult result = svc._chat_gigachat("Привет");

    EXPECT_FALSE(result.success);
    EXPECT_NE(result.error.find(c.error_part), std::string::npos) << result.error;
  }
  // Checked once for both cases. The handshake fails before any HTTP data is sent, so the key in
  // the `Authorization` header never leaves the client.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace docextract
