// The program's fixed paths, computed once at start-up.
#pragma once

#include <filesystem>

namespace docextract::app {

struct Paths {
  std::filesystem::path base_dir;       // BASE_DIR: folder of the executable, links resolved
  std::filesystem::path web_dir;        // WEB_DIR = BASE_DIR / "web"
  std::filesystem::path settings_path;  // SETTINGS_PATH = BASE_DIR / "ai_settings.json"
  std::filesystem::path upload_dir;     // UPLOAD_DIR = BASE_DIR / "uploads"

  static Paths under(const std::filesystem::path& base_dir);
  // The program's pages stay beside the program (which may be installed read-only), the
  // settings and the uploads live in `data_dir`, which is then BASE_DIR.
  static Paths apart(const std::filesystem::path& program_dir,
                     const std::filesystem::path& data_dir);
};

}  // namespace docextract::app
