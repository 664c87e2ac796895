#include "app/command_line.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "app/client_address.h"

namespace docextract::app {
namespace {

constexpr int kMaxPort = 65535;

struct Refusal {
  std::string error;
};

std::string quoted(std::string_view text) { return "«" + std::string(text) + "»"; }

// The whole of `text` as a number from `least` to `most`, or nothing.
std::optional<int> number_within(std::string_view text, int least, int most) {
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (number < least || number > most) return std::nullopt;
  return number;
}

// Applies option `name` with `value` to `options`; a refusal when the value is wrong.
std::optional<Refusal> apply_value(std::string_view name, std::string_view value,
                                   StartOptions& options) {
  if (name == "--port") {
    const std::optional<int> port = number_within(value, 1, kMaxPort);
    if (!port) {
      return Refusal{"порт " + quoted(value) + " неверен: укажите число от 1 до " +
                     std::to_string(kMaxPort)};
    }
    options.port = *port;
  } else if (name == "--host") {
    if (!canonical_address(value)) {
      return Refusal{"адрес " + quoted(value) +
                     " неверен: укажите IPv4- или IPv6-адрес, например 127.0.0.1, 0.0.0.0, ::1 "
                     "или ::"};
    }
    options.host = std::string(value);
  } else if (name == "--drain-seconds") {
    const std::optional<int> seconds = number_within(value, 0, kMaxDrainSeconds);
    if (!seconds) {
      return Refusal{"время остановки " + quoted(value) +
                     " неверно: укажите число секунд от 0 до " + std::to_string(kMaxDrainSeconds)};
    }
    options.drain_seconds = *seconds;
  } else if (name == "--trusted-proxy") {
    const std::optional<std::string> address = canonical_address(value);
    if (!address) {
      return Refusal{"адрес прокси " + quoted(value) +
                     " неверен: укажите IPv4- или IPv6-адрес, например 127.0.0.1"};
    }
    options.trusted_proxies.push_back(*address);
  } else if (name == "--log-format") {
    if (value != "text" && value != "json") {
      return Refusal{"формат журнала " + quoted(value) + " неверен: укажите text или json"};
    }
    options.json_log = value == "json";
  } else {  // --base-dir
    if (value.empty()) return Refusal{"у параметра --base-dir пустое значение: укажите папку"};
    options.base_dir = std::filesystem::path(std::string(value));
  }
  return std::nullopt;
}

bool takes_value(std::string_view name) {
  return name == "--port" || name == "--host" || name == "--base-dir" ||
         name == "--drain-seconds" || name == "--trusted-proxy" || name == "--log-format";
}

}  // namespace

CommandLine parse_command_line(std::span<char* const> arguments) {
  CommandLine command;
  const auto refuse = [&command](std::string error) {
    command.action = CommandLine::Action::refuse;
    command.error = std::move(error);
    return command;
  };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      command.action = CommandLine::Action::help;
      return command;
    }
    if (argument == "--version") {
      command.action = CommandLine::Action::version;
      return command;
    }
    if (argument == "--serve") {
      command.options.serve = true;
      continue;
    }
    const size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    if (!takes_value(name)) return refuse("неизвестный параметр " + quoted(argument));
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      return refuse("у параметра " + std::string(name) + " нет значения");
    }
    if (std::optional<Refusal> refusal = apply_value(name, value, command.options)) {
      return refuse(std::move(refusal->error));
    }
  }
  return command;
}

std::string help_text() {
  return "Использование: docextract [ПАРАМЕТРЫ]\n"
         "\n"
         "Читает документы с помощью языковой модели и возвращает их поля в виде JSON: в окне\n"
         "программы и через HTTP API.\n"
         "\n"
         "Параметры:\n"
         "  --serve           работать как служба: без окна, только HTTP API, до сигнала\n"
         "                    SIGTERM или SIGINT (Ctrl+C); начатые запросы получают время,\n"
         "                    чтобы завершиться, остальные получают ответ 503\n"
         "  --drain-seconds N сколько секунд служба ждёт начатые запросы при остановке\n"
         "                    (по умолчанию 30)\n"
         "  --host АДРЕС      IPv4- или IPv6-адрес, на котором HTTP API принимает запросы\n"
         "                    (по умолчанию 0.0.0.0 — все сетевые интерфейсы)\n"
         "  --port ПОРТ       порт HTTP API (по умолчанию 5000)\n"
         "  --base-dir ПАПКА  папка для ai_settings.json и uploads/ (по умолчанию\n"
         "                    ~/.config/docextract и $XDG_RUNTIME_DIR/docextract, а у\n"
         "                    программы, запущенной из папки сборки, её собственная папка)\n"
         "  --trusted-proxy АДРЕС\n"
         "                    адрес обратного прокси (можно указать несколько раз): его\n"
         "                    соединения не ограничиваются по числу, а адресом клиента\n"
         "                    считается последний адрес X-Forwarded-For\n"
         "  --log-format text|json\n"
         "                    журнал запросов службы строками текста (по умолчанию) или\n"
         "                    объектами JSON, по одному в строке\n"
         "  --help            показать эту справку и выйти\n"
         "  --version         показать версию и выйти\n"
         "\n"
         "Токен доступа к API задаёт переменная окружения DOCEXTRACT_API_TOKEN, файл из\n"
         "DOCEXTRACT_API_TOKEN_FILE, учётные данные systemd api_token или ключ api_token в\n"
         "ai_settings.json: запрос без заголовка «Authorization: Bearer <токен>» получает\n"
         "ответ 401. Несколько токенов, по одному в строке, действуют одновременно.\n"
         "\n"
         "Настройки из ai_settings.json можно задать переменными окружения, они важнее файла:\n"
         "DOCEXTRACT_AI_PROVIDER, DOCEXTRACT_AI_MODEL, DOCEXTRACT_AI_ENDPOINT,\n"
         "DOCEXTRACT_AI_ENDPOINT_LMSTUDIO, DOCEXTRACT_AI_ENDPOINT_LLAMA, DOCEXTRACT_AI_TIMEOUT,\n"
         "DOCEXTRACT_GIGACHAT_MODEL, DOCEXTRACT_GIGACHAT_SCOPE, DOCEXTRACT_MAX_PAGES,\n"
         "DOCEXTRACT_STRUCTURED_OUTPUT (1 или 0), DOCEXTRACT_REASK (1 или 0),\n"
         "DOCEXTRACT_AI_API_KEY; ключ API\n"
         "поставщика также из файла DOCEXTRACT_AI_API_KEY_FILE или учётных данных systemd\n"
         "ai_api_key.\n"
         "\n"
         "Коды завершения: 0 — обычное завершение, 1 — ошибка запуска, 2 — неверные\n"
         "параметры.\n";
}

std::string version_text() { return "docextract " + std::string(kProgramVersion) + "\n"; }

StartOptions start_options_or_exit(int argc, char** argv) {
  const std::span<char* const> arguments =
      argc > 1 ? std::span<char* const>(argv + 1, argv + argc) : std::span<char* const>();
  const CommandLine command = parse_command_line(arguments);
  switch (command.action) {
    case CommandLine::Action::run:
      return command.options;
    case CommandLine::Action::help:
      std::cout << help_text() << std::flush;
      std::exit(EXIT_SUCCESS);
    case CommandLine::Action::version:
      std::cout << version_text() << std::flush;
      std::exit(EXIT_SUCCESS);
    case CommandLine::Action::refuse:
      break;
  }
  std::cerr << "docextract: " << command.error << "\nСправка: docextract --help" << std::endl;
  std::exit(kBadArgumentsStatus);
}

}  // namespace docextract::app
