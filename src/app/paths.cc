#include "app/paths.h"

namespace docextract::app {

namespace {
constexpr const char* kOwnFolder = "docextract";
}  // namespace

Paths Paths::under(const std::filesystem::path& base_dir) {
  return Paths{base_dir, base_dir / "web", base_dir / "ai_settings.json", base_dir / "uploads"};
}

Paths Paths::apart(const std::filesystem::path& program_dir,
                   const std::filesystem::path& data_dir) {
  Paths paths = under(data_dir);
  paths.web_dir = program_dir / "web";
  return paths;
}

Paths choose_paths(const PathChoice& choice) {
  if (!choice.base_dir_given.empty()) return Paths::apart(choice.data_dir, choice.base_dir_given);
  if (choice.data_dir == choice.program_dir && choice.program_dir_writable) {
    return Paths::under(choice.program_dir);
  }
  Paths paths = Paths::apart(choice.data_dir, choice.config_home / kOwnFolder);
  const std::filesystem::path& uploads_root =
      choice.runtime_dir.empty() ? choice.cache_home : choice.runtime_dir;
  paths.upload_dir = uploads_root / kOwnFolder / "uploads";
  paths.per_user = true;
  return paths;
}

}  // namespace docextract::app
