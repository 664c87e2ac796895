// Where the GigaChat client connects and which extra certificate authority it trusts.
// The defaults are the public service; tests point the client at a local fake instead.
#pragma once

#include <string>

namespace docextract::service {

struct GigaChatOptions {
  std::string oauth_url = "https://ngw.devices.sberbank.ru:9443/api/v2/oauth";
  std::string api_base = "https://gigachat.devices.sberbank.ru/api/v1";
  // PEM file trusted in addition to the system store; empty means the certificate
  // supplied with the program (certs/russian_trusted_root_ca.pem, see sys::program_data_dir).
  std::string extra_ca_file;
};

}  // namespace docextract::service
