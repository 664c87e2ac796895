// The written form of JSON files (settings and saved results): UTF-8, two-space
// indentation, ": " between name and value, non-ASCII as itself, "{}" / "[]" for empty
// containers, no line break after the last brace.
#pragma once

#include <filesystem>
#include <string>

#include "text/json.h"

namespace docextract::app {

std::string to_written_form(const Json& value);

// Writes the written form of `value` beside `path`, then renames it over `path`, so a
// reader never meets a half-written file. Throws std::runtime_error (Russian) on failure.
void write_json_file(const std::filesystem::path& path, const Json& value);

}  // namespace docextract::app
