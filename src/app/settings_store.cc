#include "app/settings_store.h"

#include <stdexcept>

#include "app/json_file.h"
#include "app/settings_file.h"
#include "sys/file_io.h"

namespace docextract::app {
namespace {

constexpr const char* kApiKey = "ai_api_key";

// Refuses a map that would make the file more than settings: more members or longer names
// than any settings need, or a value longer than any setting holds. Members the program does
// not know are kept, as the window may keep its own.
void check_saved_members(const Json& data) {
  if (!data.is_object()) return;
  if (data.size() > kMaxSettingsMembers) {
    throw std::runtime_error("Слишком много настроек: допускается не более " +
                             std::to_string(kMaxSettingsMembers));
  }
  for (const auto& [key, value] : data.items()) {
    if (key.size() > kMaxSettingsNameBytes) {
      throw std::runtime_error("Слишком длинное имя настройки: допускается не более " +
                               std::to_string(kMaxSettingsNameBytes) + " байт");
    }
    if (dump_lenient(value).size() > kMaxSettingsValueBytes) {
      throw std::runtime_error("Значение настройки «" + key +
                               "» слишком длинное: допускается не более " +
                               std::to_string(kMaxSettingsValueBytes / 1024) + " КБ");
    }
  }
}

// Members that `environment` fixes are the environment's: the file keeps its own values of
// them (or goes on lacking them), whatever the saved map holds.
void keep_file_members(const std::filesystem::path& settings_path,
                       const SettingsEnvironment& environment, Json& file_form) {
  if (environment.members.empty()) return;
  const std::shared_ptr<const SettingsFile> file = read_settings_file(settings_path);
  for (const auto& [key, value] : environment.members.items()) {
    const auto own = file->members.find(key);
    if (own != file->members.end()) {
      file_form[key] = *own;
    } else {
      file_form.erase(key);
    }
  }
}

}  // namespace

Json load_settings(const std::filesystem::path& settings_path) {
  return load_settings(settings_path, CredentialStore());
}

void save_settings_to_file(const std::filesystem::path& settings_path, const Json& data) {
  save_settings_to_file(settings_path, data, CredentialStore());
}

Json load_settings(const std::filesystem::path& settings_path, const CredentialStore& store,
                   const SettingsEnvironment& environment) {
  // Taken before the file is read: a change made meanwhile gives the next request a new stamp.
  const std::string stamp = sys::file_stamp(settings_path.string());
  return settings_with_key(*read_settings_file(settings_path), stamp, store, environment);
}

Json settings_with_key(const SettingsFile& file, const std::string& stamp,
                       const CredentialStore& store, const SettingsEnvironment& environment) {
  Json settings = service::default_settings();
  for (const auto& [key, value] : file.members.items()) {
    if (key != kApiTokenKey) settings[key] = value;
  }
  // Asked once per state of the settings file (and at least every half minute): the window's
  // save rewrites the file and the store, so a saved key is used by the next request. An
  // unreachable store leaves the file's value (or the default) standing.
  if (!environment.fixes(kApiKey)) {
    if (std::optional<std::string> key = store.lookup_for_or_nothing(stamp)) {
      settings[kApiKey] = std::move(*key);
    }
  }
  for (const auto& [key, value] : environment.members.items()) settings[key] = value;
  return settings;
}

void save_settings_to_file(const std::filesystem::path& settings_path, const Json& data,
                           const CredentialStore& store, const SettingsEnvironment& environment) {
  check_saved_members(data);
  Json file_form = data;
  if (file_form.is_object()) {
    file_form.erase(kEnvironmentKeysMember);
    keep_file_members(settings_path, environment, file_form);
  }
  // A key the environment gives is neither stored nor removed: the store keeps what it holds.
  if (!environment.fixes(kApiKey)) {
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
  }
  if (file_form.is_object() && !file_form.contains(kApiTokenKey)) {
    // The window never sees the token, so its saves carry none: the file's one stays.
    const std::string token = load_api_token(settings_path);
    if (!token.empty()) file_form[kApiTokenKey] = token;
  }
  write_json_file(settings_path, file_form);
}

std::string load_api_token(const std::filesystem::path& settings_path) {
  return api_token_of(*read_settings_file(settings_path));
}

std::string api_token_of(const SettingsFile& file) {
  const auto token = file.members.find(kApiTokenKey);
  return token != file.members.end() && token->is_string() ? token->get<std::string>() : "";
}

}  // namespace docextract::app
