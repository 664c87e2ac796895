// Settings given by the environment, so that N replicas are configured without editing a file
// on each: every member of the settings file has a variable (DOCEXTRACT_ and the member's name
// in capitals; "timeout" is DOCEXTRACT_AI_TIMEOUT), and the provider's key may also come from
// a file (DOCEXTRACT_AI_API_KEY_FILE, or systemd's credential "ai_api_key"). Read once at
// start-up into a plain record; every reading of the settings lays it over the file
// (settings_store.h): the environment wins.
//
//   const SettingsEnvironment environment = read_settings_environment();
//   if (!environment.problem.empty()) refuse(kSettingsUnusablePrefix + environment.problem);
//   Json settings = load_settings(paths.settings_path, store, environment);
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/json.h"

namespace docextract::app {

// A settings member and the variable that gives it.
struct SettingsVariable {
  std::string_view key;
  std::string_view variable;
};
// One for every member the settings file holds for the program (the access token, api_token,
// has its own: api_access.h).
std::span<const SettingsVariable> settings_variables();

// The provider's key: its variable (kAiApiKeyVariable), else the file that
// kAiApiKeyFileVariable names, else systemd's credential (LoadCredential=ai_api_key:…) in
// $CREDENTIALS_DIRECTORY. The file is read whole, at most as long as a saved value
// (kMaxSettingsValueBytes), without its line end.
inline constexpr const char* kAiApiKeyVariable = "DOCEXTRACT_AI_API_KEY";
inline constexpr const char* kAiApiKeyFileVariable = "DOCEXTRACT_AI_API_KEY_FILE";
inline constexpr const char* kAiApiKeyCredential = "ai_api_key";

// Where py_get_settings names the members the environment fixes (a list of their keys), so
// that the settings page shows them as not editable. Never saved into the file.
inline constexpr const char* kEnvironmentKeysMember = "environment_keys";

struct SettingsEnvironment {
  // The members the environment fixes, each as the file would hold it ("timeout" a number).
  Json members = Json::object();
  // Russian, when a variable or the key's file cannot be used: which one and what to do. The
  // settings are then unusable as a whole (a service refuses its requests with 503), never
  // taken from the file instead.
  std::string problem;

  bool fixes(std::string_view key) const { return members.contains(key); }
  // The keys of `members`, in the order of settings_variables().
  std::vector<std::string> keys() const;
};

// The value of an environment variable, or nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// Reads the variables of settings_variables() and the key's file. An empty variable counts as
// not set. Values are checked: text of at most kMaxSettingsValueBytes in UTF-8 without control
// characters; a known provider and GigaChat scope; addresses that begin with http:// or
// https://; a positive number of seconds. Never fails; the key is never put into `problem`.
SettingsEnvironment read_settings_environment(const EnvironmentLookup& lookup);
SettingsEnvironment read_settings_environment();  // the process's own environment

}  // namespace docextract::app
