#include "app/paths.h"

#include <system_error>

namespace docextract::app {

Paths Paths::under(const std::filesystem::path& base_dir) {
  return Paths{base_dir, base_dir / "web", base_dir / "ai_settings.json", base_dir / "uploads"};
}

std::filesystem::path executable_dir() {
  return std::filesystem::canonical("/proc/self/exe").parent_path();
}

}  // namespace docextract::app
