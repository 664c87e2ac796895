// A small client for the GigaChat service: an access token, file upload, chat and file
// deletion. Every call is one HTTPS request whose certificate is verified against the system
// store plus the extra certificate authority of GigaChatOptions. The access token is shared
// with later clients of the same key and scope until shortly before it expires (see
// gigachat_tokens.h); a call the service refuses with 401 gets a new token and is made once
// more. Every request ends by the client's deadline.
//
//   GigaChatClient client(options, key, "GIGACHAT_API_PERS", cancel);  // requests the token
//   GigaChatUpload upload(client, client.upload_file(document, "scan.pdf"));
//   auto text = client.chat("GigaChat", Json::array({{{"role", "user"}, {"content", prompt},
//                                                      {"attachments", {upload.id()}}}}));
//   // leaving the scope deletes the uploaded file again, even after a stop
//
// Failures are thrown as llm::ProviderError (llm::HttpError when no reply came) with a
// Russian message that never contains the authorisation key or the token.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "llm/http_client.h"
#include "llm/provider_failure.h"
#include "llm/request_deadline.h"
#include "service/gigachat_options.h"
#include "text/json.h"

namespace docextract::llm {

class GigaChatClient {
 public:
  enum class Token { kKeptOrNew, kNewToken };

  // Takes the access token kept for this key and scope (unless `token` is kNewToken), or
  // exchanges the authorisation key (sent as "Basic <key>", as given) for a new one. Throws when
  // the key is empty or refused or the service is unreachable. Once `stop` is requested, the token
  // request, uploads and chats are abandoned (throwing HttpError); deleting a file is not, so that
  // nothing is left at the service. Nothing but a deletion begins after `deadline`, and nothing
  // runs past it.
  GigaChatClient(const service::GigaChatOptions& options, const std::string& authorization_key,
                 const std::string& scope, std::stop_token stop = {},
                 Deadline deadline = Deadline::max(), Token token = Token::kKeptOrNew);

  // Uploads a document, read from `document` while it is sent, with purpose "general";
  // returns the service's file id.
  std::string upload_file(BodySource& document, const std::string& file_name);

  // Sends the messages, as the service reads them ({"role", "content", "attachments"
  // (optional)} each), and returns the content of the first choice's message; nothing when the
  // service sent null. With `function` (gigachat_answer_function), the request offers it and
  // asks for it ("functions", "function_call", after the messages), and the answer is the
  // arguments of the call as JSON text, their members in the order of its parameters; a reply
  // without a call gives its content as before.
  std::optional<std::string> chat(const std::string& model, Json messages,
                                  const Json* function = nullptr);

  // Deletes an uploaded file, asking once more when the first request got no reply. Returns
  // false unless the service confirmed it ("deleted": true); never throws.
  bool delete_file(const std::string& file_id) const noexcept;

 private:
  // Asks the service for a new access token and keeps it (also for later clients).
  void request_token();
  // Sends `request` with the access token; a 401 gets a new token and one more attempt. The
  // request gets at most `limit_ms`, and no more than is left before the deadline. A reply with
  // an error status or an unreadable body throws with `action` named in the message.
  nlohmann::json send_authorised(OutboundRequest& request, long limit_ms,
                                 const std::string& action);

  service::GigaChatOptions options_;  // extra_ca_file already resolved
  std::stop_token stop_;
  Deadline deadline_;
  std::string authorization_key_;
  std::string scope_;
  std::string missing_ca_;   // the certificate looked for beside the program, when it is not there
  std::string token_entry_;  // where the token is kept (gigachat_token_entry)
  std::string token_;
};

// A request the service answered with an error status (thrown by the client's calls).
class GigaChatRefusal : public ProviderError {
 public:
  GigaChatRefusal(const std::string& message, service::FailureKind kind, long status,
                  std::string said)
      : ProviderError(message, kind), status_(status), said_(std::move(said)) {}
  long status() const { return status_; }
  // The service's own words (service_error_message).
  const std::string& said() const { return said_; }

 private:
  long status_;
  std::string said_;
};

// Deletes an uploaded file by remove(), or when it goes out of scope, whatever happened in
// between. A deletion the service did not confirm is reported on the program's error output.
class GigaChatUpload {
 public:
  GigaChatUpload(const GigaChatClient& client, std::string file_id)
      : client_(client), id_(std::move(file_id)) {}
  ~GigaChatUpload() { remove(); }
  GigaChatUpload(const GigaChatUpload&) = delete;
  GigaChatUpload& operator=(const GigaChatUpload&) = delete;

  const std::string& id() const { return id_; }

  // Deletes the file now (only the first call does anything). Returns "" when the service
  // confirmed it, otherwise the warning (undeleted_file_warning) that it also wrote to stderr.
  std::string remove() noexcept;

 private:
  const GigaChatClient& client_;
  std::string id_;
  bool removed_ = false;
};

// "Предупреждение: GigaChat не удалил загруженный файл <id>; удалите его вручную в личном
// кабинете GigaChat".
std::string undeleted_file_warning(const std::string& file_id);

// The certificate supplied with the program: certs/russian_trusted_root_ca.pem in the folder
// of the program's own files (sys::program_data_dir: beside the executable, or
// /usr/share/docextract for an installed program). Empty when the program's file is unknown.
std::string default_gigachat_ca_file();

// Content type sent with an uploaded file, chosen by its extension (ASCII case ignored);
// "application/octet-stream" for anything unknown.
std::string gigachat_content_type(std::string_view file_name);

}  // namespace docextract::llm
