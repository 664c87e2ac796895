// A small client for the GigaChat service: one access token per client, file upload, chat
// and file deletion. Every call is one HTTPS request whose certificate is verified against
// the system store plus the extra certificate authority of GigaChatOptions.
//
//   GigaChatClient client(options, key, "GIGACHAT_API_PERS", cancel);  // requests the token
//   GigaChatUpload upload(client, client.upload_file(document, "scan.pdf"));
//   auto text = client.chat("GigaChat", prompt, upload.id());
//   // leaving the scope deletes the uploaded file again, even after a stop
//
// Failures are thrown as llm::ProviderError (llm::HttpError when no reply came) with a
// Russian message that never contains the authorisation key or the token.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "llm/http_client.h"
#include "service/gigachat_options.h"

namespace docextract::llm {

class GigaChatClient {
 public:
  // Exchanges the authorisation key (sent as "Basic <key>", as given) for an access token
  // of the given scope. Throws when the key is empty or refused or the service is unreachable.
  // Once `stop` is requested, the token request, uploads and chats are abandoned (throwing
  // HttpError); deleting a file is not, so that nothing is left at the service.
  GigaChatClient(const service::GigaChatOptions& options, const std::string& authorization_key,
                 const std::string& scope, std::stop_token stop = {});

  // Uploads a document, read from `document` while it is sent, with purpose "general";
  // returns the service's file id.
  std::string upload_file(BodySource& document, const std::string& file_name) const;

  // Sends one user message (with the file id as its only attachment when given) and returns
  // the content of the first choice's message; nothing when the service sent null.
  std::optional<std::string> chat(const std::string& model, const std::string& prompt,
                                  const std::optional<std::string>& attachment_id) const;

  // Deletes an uploaded file, asking once more when the first request got no reply. Returns
  // false unless the service confirmed it ("deleted": true); never throws.
  bool delete_file(const std::string& file_id) const noexcept;

 private:
  service::GigaChatOptions options_;  // extra_ca_file already resolved
  std::stop_token stop_;
  std::string token_;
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
