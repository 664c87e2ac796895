#include "app/settings_environment.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/api_access.h"
#include "app/settings_store.h"
#include "service/page_reading.h"
#include "sys/file_io.h"
#include "text/ascii.h"
#include "text/unicode.h"

namespace docextract::app {
namespace {

// What a variable's value must be.
enum class ValueForm { text, provider, address, seconds, scope, pages, flag };

struct VariableRule {
  SettingsVariable names;
  ValueForm form;
};

constexpr std::array<VariableRule, 12> kVariableRules{{
    {{"ai_provider", "DOCEXTRACT_AI_PROVIDER"}, ValueForm::provider},
    {{"ai_api_key", kAiApiKeyVariable}, ValueForm::text},
    {{"ai_model", "DOCEXTRACT_AI_MODEL"}, ValueForm::text},
    {{"ai_endpoint", "DOCEXTRACT_AI_ENDPOINT"}, ValueForm::address},
    {{"ai_endpoint_lmstudio", "DOCEXTRACT_AI_ENDPOINT_LMSTUDIO"}, ValueForm::address},
    {{"ai_endpoint_llama", "DOCEXTRACT_AI_ENDPOINT_LLAMA"}, ValueForm::address},
    {{"timeout", "DOCEXTRACT_AI_TIMEOUT"}, ValueForm::seconds},
    {{"gigachat_model", "DOCEXTRACT_GIGACHAT_MODEL"}, ValueForm::text},
    {{"gigachat_scope", "DOCEXTRACT_GIGACHAT_SCOPE"}, ValueForm::scope},
    {{"max_pages", "DOCEXTRACT_MAX_PAGES"}, ValueForm::pages},
    {{"reask", "DOCEXTRACT_REASK"}, ValueForm::flag},
    {{"structured_output", "DOCEXTRACT_STRUCTURED_OUTPUT"}, ValueForm::flag},
}};

constexpr std::array<SettingsVariable, kVariableRules.size()> variable_names() {
  std::array<SettingsVariable, kVariableRules.size()> names{};
  for (size_t i = 0; i < kVariableRules.size(); ++i) names[i] = kVariableRules[i].names;
  return names;
}
constexpr std::array<SettingsVariable, kVariableRules.size()> kSettingsVariables = variable_names();

constexpr std::array<std::string_view, 4> kFlagOn{"1", "true", "yes", "on"};
constexpr std::array<std::string_view, 4> kFlagOff{"0", "false", "no", "off"};
constexpr std::array<std::string_view, 4> kProviders{"openai", "lmstudio", "llama", "gigachat"};
constexpr std::array<std::string_view, 3> kGigaChatScopes{"GIGACHAT_API_PERS", "GIGACHAT_API_B2B",
                                                          "GIGACHAT_API_CORP"};

template <size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
  for (std::string_view each : allowed) {
    if (value == each) return true;
  }
  return false;
}

template <size_t N>
std::string listed(const std::array<std::string_view, N>& allowed) {
  std::string list;
  for (std::string_view each : allowed) {
    if (!list.empty()) list += ", ";
    list += each;
  }
  return list;
}

bool has_control_character(std::string_view value) {
  for (const char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool starts_with_ascii_lower(std::string_view value, std::string_view prefix) {
  return value.size() >= prefix.size() &&
         text::equal_ignoring_ascii_case(value.substr(0, prefix.size()), prefix);
}

// "300", "90.5" or "90,5" as seconds; nothing for anything else (zero included).
std::optional<Json> seconds_of(std::string_view value) {
  std::string number(value);
  bool point = false;
  for (char& c : number) {
    if (c == ',') c = '.';
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  if (number.empty() || number.front() == '.' || number.back() == '.') return std::nullopt;
  double seconds = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(seconds) ||
      seconds <= 0) {
    return std::nullopt;
  }
  // A whole number stays one, as the window saves it.
  constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
  if (!point && seconds < kExactIntegers) return Json(static_cast<std::int64_t>(seconds));
  return Json(seconds);
}

// The member's value for `value`, or the reason it cannot be one (Russian).
std::optional<Json> setting_value(ValueForm form, std::string_view value, std::string& reason) {
  if (value.size() > kMaxSettingsValueBytes) {
    reason = "значение длиннее " + std::to_string(kMaxSettingsValueBytes / 1024) + " КБ";
    return std::nullopt;
  }
  if (!text::is_valid_utf8(value) || has_control_character(value)) {
    reason = "значение не в UTF-8 или содержит управляющие символы (перевод строки, табуляцию)";
    return std::nullopt;
  }
  switch (form) {
    case ValueForm::text:
      return Json(std::string(value));
    case ValueForm::provider:
      if (one_of(value, kProviders)) return Json(std::string(value));
      reason = "неизвестный поставщик, допустимы " + listed(kProviders);
      return std::nullopt;
    case ValueForm::scope:
      if (one_of(value, kGigaChatScopes)) return Json(std::string(value));
      reason = "неизвестная область доступа, допустимы " + listed(kGigaChatScopes);
      return std::nullopt;
    case ValueForm::address:
      if ((starts_with_ascii_lower(value, "http://") && value.size() > 7) ||
          (starts_with_ascii_lower(value, "https://") && value.size() > 8)) {
        if (value.find(' ') == std::string_view::npos) return Json(std::string(value));
      }
      reason = "нужен адрес вида http://сервер:порт или https://сервер, без пробелов";
      return std::nullopt;
    case ValueForm::seconds:
      if (std::optional<Json> seconds = seconds_of(value)) return seconds;
      reason = "нужно положительное число секунд, например 300";
      return std::nullopt;
    case ValueForm::pages:
      if (value == "0") return Json(0);
      if (std::optional<int> pages = service::parse_page_count(value)) return Json(*pages);
      reason = "нужно целое число страниц от 1 до " + std::to_string(service::kMaxPages) +
               " (0 — первые страницы, как обычно)";
      return std::nullopt;
    case ValueForm::flag:
      if (one_of(value, kFlagOn)) return Json(true);
      if (one_of(value, kFlagOff)) return Json(false);
      reason = "нужно 1 или 0 (true или false)";
      return std::nullopt;
  }
  return std::nullopt;
}

// The key in the file `path` (`named_by` says where the path came from), its line end
// dropped; or the reason it cannot be used. The key itself never enters the reason.
std::optional<std::string> key_from_file(const std::string& path, const std::string& named_by,
                                         std::string& reason) {
  const sys::SmallFile file = sys::read_small_regular_file(path, kMaxSettingsValueBytes);
  const std::string named = "файл ключа API «" + path + "» (" + named_by + ")";
  switch (file.status) {
    case sys::SmallFileStatus::kMissing:
      reason = named + " не найден: проверьте путь";
      return std::nullopt;
    case sys::SmallFileStatus::kNotRegular:
      reason = named + " не является обычным файлом";
      return std::nullopt;
    case sys::SmallFileStatus::kTooLarge:
      reason = named + " больше " + std::to_string(kMaxSettingsValueBytes / 1024) +
               " КБ: оставьте в нём только ключ";
      return std::nullopt;
    case sys::SmallFileStatus::kUnreadable:
      reason = named + " не читается (" + sys::error_text(file.error) +
               "): дайте программе право читать его";
      return std::nullopt;
    case sys::SmallFileStatus::kRead:
      break;
  }
  std::string key = file.bytes;
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  if (key.empty()) {
    reason = named + " пуст: запишите в него ключ или уберите его из настроек службы";
    return std::nullopt;
  }
  if (!text::is_valid_utf8(key) || has_control_character(key)) {
    reason = named +
             " содержит больше одной строки или управляющие символы: оставьте в нём "
             "только ключ";
    return std::nullopt;
  }
  return key;
}

const char* value_or_null(const EnvironmentLookup& lookup, std::string_view name) {
  const char* value = lookup(std::string(name).c_str());
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The key's file when one is given and no variable gives the key itself: its path and what
// named it.
std::optional<std::pair<std::string, std::string>> key_file(const EnvironmentLookup& lookup) {
  if (const char* file = value_or_null(lookup, kAiApiKeyFileVariable)) {
    return std::pair<std::string, std::string>{file, kAiApiKeyFileVariable};
  }
  if (const char* folder = value_or_null(lookup, kCredentialsDirectoryVariable)) {
    const std::filesystem::path credential = std::filesystem::path(folder) / kAiApiKeyCredential;
    std::error_code ignored;
    // Credentials the unit does not load are no mistake: there is simply none.
    if (!std::filesystem::exists(credential, ignored)) return std::nullopt;
    return std::pair<std::string, std::string>{
        credential.string(), std::string("учётные данные systemd ") + kAiApiKeyCredential};
  }
  return std::nullopt;
}

}  // namespace

std::span<const SettingsVariable> settings_variables() { return kSettingsVariables; }

std::vector<std::string> SettingsEnvironment::keys() const {
  std::vector<std::string> fixed;
  for (const SettingsVariable& each : kSettingsVariables) {
    if (fixes(each.key)) fixed.emplace_back(each.key);
  }
  return fixed;
}

SettingsEnvironment read_settings_environment(const EnvironmentLookup& lookup) {
  SettingsEnvironment environment;
  const auto refuse = [&](const std::string& what) {
    if (!environment.problem.empty()) environment.problem += "; ";
    environment.problem += what;
  };
  for (const VariableRule& rule : kVariableRules) {
    const char* value = value_or_null(lookup, rule.names.variable);
    if (value == nullptr) continue;
    std::string reason;
    if (std::optional<Json> member = setting_value(rule.form, value, reason)) {
      environment.members[std::string(rule.names.key)] = std::move(*member);
    } else {
      refuse("переменная окружения " + std::string(rule.names.variable) + ": " + reason +
             " (исправьте значение или уберите переменную)");
    }
  }
  // The key itself in a variable wins over a file that holds it.
  if (value_or_null(lookup, kAiApiKeyVariable) == nullptr) {
    if (const auto file = key_file(lookup)) {
      std::string reason;
      if (std::optional<std::string> key = key_from_file(file->first, file->second, reason)) {
        environment.members["ai_api_key"] = std::move(*key);
      } else {
        refuse(reason);
      }
    }
  }
  return environment;
}

SettingsEnvironment read_settings_environment() {
  return read_settings_environment([](const char* name) { return std::getenv(name); });
}

}  // namespace docextract::app
