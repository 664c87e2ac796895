// The settings map and its defaults: the one place that knows which members exist and what a
// missing one stands for. The settings store, the providers and the window's pages all take
// their defaults from here.
#pragma once

#include "text/json.h"

namespace docextract::service {

// A JSON object with the members of default_settings() (and any others the user keeps).
using SettingsMap = Json;

inline constexpr const char* kDefaultProvider = "openai";
inline constexpr const char* kDefaultModel = "gpt-4o";
inline constexpr const char* kDefaultLmStudioEndpoint = "http://127.0.0.1:1234/v1";
inline constexpr int kDefaultTimeoutSeconds = 120;
// Members that exist only when the user sets them; these are their values when absent.
inline constexpr const char* kGigaChatModelDefault = "GigaChat";
inline constexpr const char* kGigaChatScopeDefault = "GIGACHAT_API_PERS";

// DEFAULT_SETTINGS: the seven default members.
inline const SettingsMap& default_settings() {
  static const SettingsMap defaults = {
      {"ai_provider", kDefaultProvider},
      {"ai_api_key", ""},
      {"ai_model", kDefaultModel},
      {"ai_endpoint", ""},
      {"ai_endpoint_lmstudio", kDefaultLmStudioEndpoint},
      {"ai_endpoint_llama", ""},
      {"timeout", kDefaultTimeoutSeconds},
  };
  return defaults;
}

// The members that exist only when the user sets them, with the values their absence stands
// for.
inline const SettingsMap& optional_setting_defaults() {
  static const SettingsMap defaults = {
      {"gigachat_model", kGigaChatModelDefault},
      {"gigachat_scope", kGigaChatScopeDefault},
      {"max_pages", 0},  // 0: the first pages, as always (service/page_reading.h)
      {"reask", false},  // true: ask the model again after a bad answer (extraction/reask.h)
      // true: answers asked to fit the document type's schema (docs/settings.md)
      {"structured_output", false},
  };
  return defaults;
}

// Whether a boolean member is on: only the JSON value true is (text, numbers and absence are
// not).
inline bool setting_is_on(const SettingsMap& settings, const char* key) {
  if (!settings.is_object()) return false;
  const auto found = settings.find(key);
  return found != settings.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace docextract::service
