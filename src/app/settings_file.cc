#include "app/settings_file.h"

#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>

#include "sys/file_io.h"

namespace docextract::app {
namespace {

std::string unusable_reason(const sys::SmallFile& file) {
  switch (file.status) {
    case sys::SmallFileStatus::kNotRegular:
      return "это не обычный файл";
    case sys::SmallFileStatus::kTooLarge:
      return "файл больше " + std::to_string(kMaxSettingsFileBytes / 1024) + " КБ";
    case sys::SmallFileStatus::kUnreadable:
      return "файл не читается (" + sys::error_text(file.error) + ")";
    case sys::SmallFileStatus::kRead:
    case sys::SmallFileStatus::kMissing:
      break;
  }
  return {};
}

// `lasting`: whether the reading holds for as long as the file stays as it is. A file that could
// not be opened or read (no descriptor free, no memory, an I/O error) is tried again next time.
SettingsFile read_now(const std::filesystem::path& path, bool& lasting) {
  SettingsFile settings;
  sys::SmallFile file = sys::read_small_regular_file(path.string(), kMaxSettingsFileBytes);
  lasting = file.status != sys::SmallFileStatus::kUnreadable;
  if (file.status == sys::SmallFileStatus::kMissing) return settings;
  const auto unusable = [&](const std::string& reason) {
    settings.state = SettingsFile::State::kUnusable;
    settings.problem = "файл " + path.string() + ": " + reason;
    return std::move(settings);
  };
  if (file.status != sys::SmallFileStatus::kRead) return unusable(unusable_reason(file));
  // A byte-order mark is not skipped: the file does not parse then.
  if (std::string_view(file.bytes).starts_with("\xEF\xBB\xBF")) {
    return unusable("в начале стоит метка порядка байтов (BOM), сохраните его как UTF-8 без неё");
  }
  try {
    Json parsed = Json::parse(file.bytes);
    if (!parsed.is_object()) return unusable("в нём не JSON-объект");
    settings.state = SettingsFile::State::kRead;
    settings.members = std::move(parsed);
  } catch (const Json::parse_error& error) {
    return unusable("ошибка в записи JSON около байта " + std::to_string(error.byte));
  } catch (const std::exception&) {
    return unusable("его не удалось разобрать");
  }
  return settings;
}

// The last reading and the state of the file it was made of.
class LastReading {
 public:
  std::shared_ptr<const SettingsFile> get(const std::filesystem::path& path) {
    // Taken before the file is read: a change made meanwhile gives the next look a new stamp.
    std::string stamp = sys::file_stamp(path.string());
    {
      std::lock_guard lock(mutex_);
      if (reading_ && path_ == path && stamp_ == stamp) return reading_;
    }
    bool lasting = true;
    auto reading = std::make_shared<const SettingsFile>(read_now(path, lasting));
    std::lock_guard lock(mutex_);
    // Said once for each change, not for every request that finds the file so.
    const bool unusable = reading->state == SettingsFile::State::kUnusable;
    if (unusable && reading->problem != said_) {
      std::fprintf(stderr, "%s%s\n", kSettingsUnusablePrefix, reading->problem.c_str());
    } else if (!unusable && !said_.empty()) {
      std::fprintf(stderr, "Настройки снова читаются: %s\n", path.c_str());
    }
    said_ = unusable ? reading->problem : std::string();
    if (lasting) {
      path_ = path;
      stamp_ = std::move(stamp);
      reading_ = reading;
    } else {
      reading_.reset();
    }
    return reading;
  }

 private:
  std::mutex mutex_;
  std::filesystem::path path_;
  std::string stamp_;
  std::shared_ptr<const SettingsFile> reading_;  // none when the last one was not lasting
  std::string said_;  // the problem last written on stderr; empty once the file reads again
};

}  // namespace

std::shared_ptr<const SettingsFile> read_settings_file(const std::filesystem::path& path) {
  // Never destroyed: requests may still look while the program ends.
  static auto* last = new LastReading();
  return last->get(path);
}

}  // namespace docextract::app
