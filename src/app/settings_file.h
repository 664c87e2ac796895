// One reading of ai_settings.json, within bounds: only a regular file of at most
// kMaxSettingsFileBytes is read (a pipe, a device or a larger file in its place is unusable and
// never read), and it is parsed once per state of the file, so that a request pays for a look
// at the file's status, not for reading it again. A file that could not be opened or read (no
// descriptor free, an I/O error) is tried again at the next look.
//
//   std::shared_ptr<const SettingsFile> file = read_settings_file(paths.settings_path);
//   if (file->state == SettingsFile::State::kUnusable) say(file->problem);
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "text/json.h"

namespace docextract::app {

inline constexpr size_t kMaxSettingsFileBytes = size_t{1} << 20;
// How a file from which no settings can be taken is reported: this, then SettingsFile::problem.
inline constexpr const char* kSettingsUnusablePrefix = "Настройки сервиса недоступны: ";

struct SettingsFile {
  enum class State {
    kMissing,   // no file: the defaults hold
    kRead,      // `members` holds the file's object
    kUnusable,  // there is a file, but no settings can be taken from it: `problem` says why
  };
  State state = State::kMissing;
  Json members = Json::object();
  std::string problem;  // Russian, for messages: "файл … не является JSON-объектом"
};

// The settings file at `path` as it is now. Never fails; never waits on the file. A change to a
// file from which no settings can be taken (and back) is written once on stderr.
std::shared_ptr<const SettingsFile> read_settings_file(const std::filesystem::path& path);

}  // namespace docextract::app
