#include "app/settings_store.h"

#include <mutex>

#include "app/json_file.h"
#include "sys/file_io.h"

namespace docextract::app {
namespace {

constexpr const char* kApiKey = "ai_api_key";
// A settings file larger than this is parsed on every read and its text not kept.
constexpr size_t kMaxRememberedSettingsBytes = 64 * 1024;

// The JSON object of a settings file's text, or nothing when the text starts with a byte-order
// mark, does not parse or holds something other than an object.
std::optional<Json> parse_settings_text(const std::string& text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // the parser would skip it
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// The last text of the settings file and what it parsed to. Every request reads the file,
// most of them twice (the API token, then the provider's settings), and it rarely changes: its
// bytes are still read each time, and only the parse of the same bytes is taken from here.
class LastSettingsParse {
 public:
  std::optional<Json> parse(const std::filesystem::path& path, const std::string& text) {
    {
      std::lock_guard lock(mutex_);
      if (path_ == path && text_ == text) return parsed_;
    }
    std::optional<Json> parsed = parse_settings_text(text);
    std::lock_guard lock(mutex_);
    path_ = path;
    text_ = text;
    parsed_ = parsed;
    return parsed;
  }

 private:
  std::mutex mutex_;
  std::filesystem::path path_;
  std::string text_;
  std::optional<Json> parsed_;
};

// The file's JSON object, or nothing when the file is missing or unreadable or its text gives
// none (see parse_settings_text).
std::optional<Json> read_settings_object(const std::filesystem::path& settings_path) {
  std::string text;
  try {
    text = sys::read_whole_file(settings_path.string());
  } catch (const sys::FileReadError&) {
    return std::nullopt;
  }
  if (text.size() > kMaxRememberedSettingsBytes) return parse_settings_text(text);
  static auto* last = new LastSettingsParse();
  return last->parse(settings_path, text);
}

}  // namespace

Json load_settings(const std::filesystem::path& settings_path) {
  return load_settings(settings_path, CredentialStore());
}

void save_settings_to_file(const std::filesystem::path& settings_path, const Json& data) {
  save_settings_to_file(settings_path, data, CredentialStore());
}

Json load_settings(const std::filesystem::path& settings_path, const CredentialStore& store) {
  // Taken before the file is read: a change made meanwhile gives the next request a new stamp.
  const std::string stamp = sys::file_stamp(settings_path.string());
  Json settings = service::default_settings();
  try {
    if (std::optional<Json> file = read_settings_object(settings_path)) {
      file->erase(kApiTokenKey);
      for (auto& [key, value] : file->items()) settings[key] = std::move(value);
    }
  } catch (const std::exception&) {
    settings = service::default_settings();
  }
  // Asked once per state of the settings file (and at least every half minute): the window's
  // save rewrites the file and the store, so a saved key is used by the next request. An
  // unreachable store leaves the file's value (or the default) standing.
  if (std::optional<std::string> key = store.lookup_for_or_nothing(stamp)) {
    settings[kApiKey] = std::move(*key);
  }
  return settings;
}

void save_settings_to_file(const std::filesystem::path& settings_path, const Json& data,
                           const CredentialStore& store) {
  Json file_form = data;
  const auto key = data.is_object() ? data.find(kApiKey) : data.end();
  const bool text_key = key != data.end() && key->is_string();
  if (text_key && !key->get_ref<const std::string&>().empty()) {
    store.store(key->get_ref<const std::string&>());  // a failure leaves the file untouched
  } else {
    // No key (or an empty one): nothing may remain in the store. A store that cannot be
    // reached holds nothing this program could read back now, so a keyless save (a local
    // provider on a machine without a keyring) still goes through.
    try {
      store.remove();
    } catch (const CredentialStoreError&) {
    }
  }
  if (text_key) file_form.erase(kApiKey);
  if (file_form.is_object() && !file_form.contains(kApiTokenKey)) {
    // The window never sees the token, so its saves carry none: the file's one stays.
    const std::string token = load_api_token(settings_path);
    if (!token.empty()) file_form[kApiTokenKey] = token;
  }
  write_json_file(settings_path, file_form);
}

std::string load_api_token(const std::filesystem::path& settings_path) {
  try {
    const std::optional<Json> file = read_settings_object(settings_path);
    if (!file) return "";
    const auto token = file->find(kApiTokenKey);
    return token != file->end() && token->is_string() ? token->get<std::string>() : "";
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace docextract::app
