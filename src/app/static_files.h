// Finds the file that a GET of a URL path names under a folder of pages, and its media type.
//
//   if (auto file = find_static_file(web_dir, "/js/app.js")) serve(file->path, file->type);
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace docextract::app {

struct StaticFile {
  std::filesystem::path path;
  std::string content_type;
};

// The regular file that `url_path` (percent-decoded, starting with "/") names under `folder`;
// "/" and paths ending in "/" name the folder's index.html. Nothing for a path with a ".."
// part, a NUL or a backslash, or one that leads outside `folder` through a link.
std::optional<StaticFile> find_static_file(const std::filesystem::path& folder,
                                           std::string_view url_path);

}  // namespace docextract::app
