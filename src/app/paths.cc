#include "app/paths.h"

namespace docextract::app {

Paths Paths::under(const std::filesystem::path& base_dir) {
  return Paths{base_dir, base_dir / "web", base_dir / "ai_settings.json", base_dir / "uploads"};
}

}  // namespace docextract::app
