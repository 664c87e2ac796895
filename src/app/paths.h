// The program's fixed paths, computed once at start-up.
#pragma once

#include <filesystem>

namespace docextract::app {

struct Paths {
  std::filesystem::path base_dir;       // BASE_DIR: the folder that holds the settings file
  std::filesystem::path web_dir;        // WEB_DIR: the window's pages
  std::filesystem::path settings_path;  // SETTINGS_PATH = BASE_DIR / "ai_settings.json"
  std::filesystem::path upload_dir;     // UPLOAD_DIR: stored copies of received documents
  // The settings and uploads live in the user's own folders, which start-up creates private
  // to the user, parents included; otherwise only `uploads` itself is created.
  bool per_user = false;

  static Paths under(const std::filesystem::path& base_dir);
  // The program's pages stay beside the program (which may be installed read-only), the
  // settings and the uploads live in `data_dir`, which is then BASE_DIR.
  static Paths apart(const std::filesystem::path& program_dir,
                     const std::filesystem::path& data_dir);
};

// What decides where the settings and the uploads go.
struct PathChoice {
  std::filesystem::path program_dir;     // the executable's folder
  std::filesystem::path data_dir;        // where web/ and certs/ are (sys::program_data_dir)
  bool program_dir_writable = false;     // may this user create files in program_dir?
  std::filesystem::path base_dir_given;  // --base-dir, resolved; empty when not given
  std::filesystem::path config_home;     // XDG_CONFIG_HOME or ~/.config
  std::filesystem::path runtime_dir;     // XDG_RUNTIME_DIR; empty when there is none
  std::filesystem::path cache_home;      // XDG_CACHE_HOME or ~/.cache
};

// The paths, in this order of precedence:
// - a base folder given on the command line holds the settings and the uploads;
// - a program whose pages are beside it in a folder the user may write to (a build folder, an
//   unpacked copy) keeps everything beside it;
// - otherwise (an installed program) each user has their own: settings in config_home /
//   "docextract", uploads in runtime_dir / "docextract" / "uploads", or in cache_home /
//   "docextract" / "uploads" when there is no runtime folder.
// The pages are always those in data_dir.
Paths choose_paths(const PathChoice& choice);

}  // namespace docextract::app
