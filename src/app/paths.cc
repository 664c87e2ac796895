#include "app/paths.h"

namespace docextract::app {

Paths Paths::under(const std::filesystem::path& base_dir) {
  return Paths{base_dir, base_dir / "web", base_dir / "ai_settings.json", base_dir / "uploads"};
}

Paths Paths::apart(const std::filesystem::path& program_dir,
                   const std::filesystem::path& data_dir) {
  Paths paths = under(data_dir);
  paths.web_dir = program_dir / "web";
  return paths;
}

}  // namespace docextract::app
