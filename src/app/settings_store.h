// The settings store: ai_settings.json beside the program, the API key in the platform's
// credential store.
#pragma once

#include <filesystem>

#include "app/credential_store.h"
#include "app/settings_environment.h"
#include "app/settings_file.h"
#include "service/settings.h"
#include "text/json.h"

namespace docextract::app {

// Never fails: a missing, unreadable or malformed file gives the defaults. The API's access
// token (kApiTokenKey) is the administrator's, not the window's: it is left out.
Json load_settings(const std::filesystem::path& settings_path);

// What a saved map may hold: members, the length of a member's name, and the length of a value
// (as JSON text). Together they keep the file far below what is read of it.
inline constexpr size_t kMaxSettingsMembers = 64;
inline constexpr size_t kMaxSettingsNameBytes = 64;
inline constexpr size_t kMaxSettingsValueBytes = size_t{8} * 1024;
static_assert(kMaxSettingsMembers * (kMaxSettingsNameBytes + kMaxSettingsValueBytes + 16) <
              kMaxSettingsFileBytes);

// Writes `data` unchanged (the API key goes to the credential store instead), keeping the
// file's access token when `data` has none. Refuses a map beyond the bounds above.
// Throws std::runtime_error with a Russian message on failure.
void save_settings_to_file(const std::filesystem::path& settings_path, const Json& data);

// The settings file's member that holds the HTTP API's access token.
inline constexpr const char* kApiTokenKey = "api_token";

// The file's access token; "" when there is none (or it is not text) or the file cannot be
// read. Never fails.
std::string load_api_token(const std::filesystem::path& settings_path);

// The settings of a reading of the file (see settings_file.h), whose state was `stamp`
// (sys::file_stamp) before it was read, with the key from `store`, and the members that
// `environment` fixes over all of them (the store is not asked when it fixes the key).
Json settings_with_key(const SettingsFile& file, const std::string& stamp,
                       const CredentialStore& store, const SettingsEnvironment& environment = {});
// The access token of a reading of the file; "" when it holds none.
std::string api_token_of(const SettingsFile& file);

// The same with the API key kept in `store` instead of the program's own credential entry,
// and the members `environment` fixes laid over the file's. A save never writes those into the
// file (the file's own values of them stay as they are, and the store is left alone when the
// environment fixes the key), nor kEnvironmentKeysMember.
Json load_settings(const std::filesystem::path& settings_path, const CredentialStore& store,
                   const SettingsEnvironment& environment = {});
void save_settings_to_file(const std::filesystem::path& settings_path, const Json& data,
                           const CredentialStore& store,
                           const SettingsEnvironment& environment = {});

}  // namespace docextract::app
