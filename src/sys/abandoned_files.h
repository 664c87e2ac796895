// Clearing a folder of private files that a crashed run left behind. Files in use are held
// under an exclusive flock by their owner (sys::HeldFile), in this process or another one, and
// are left alone.
#pragma once

#include <cstddef>
#include <filesystem>

namespace docextract::sys {

// Removes every regular file directly in `folder` that nobody holds: each is opened, locked
// without waiting, and unlinked only while the lock is held and the name still leads to it.
// Returns how many were removed; a folder that cannot be read removes nothing.
size_t remove_unheld_files(const std::filesystem::path& folder) noexcept;

}  // namespace docextract::sys
