// The bounds of decoding a picture, whether it is drawn on a PDF page or stored on its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace docextract::intake {

// A picture that declares more pixels than this is refused before anything is decoded: ten
// times a full-colour A4 scan at 600 dots per inch.
inline constexpr std::int64_t kMaxImagePixels = 250'000'000;
// All that decoding one stored picture may allocate (its decoded pixels included).
inline constexpr size_t kPictureMemoryBudget = size_t{512} * 1024 * 1024;

}  // namespace docextract::intake
