// RTF converter under libFuzzer: any input must convert without a crash, a hang, unbounded
// recursion or invalid UTF-8 in the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "intake/rtf_reader.h"
#include "text/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string text = docextract::intake::rtf_to_text(input);
  if (!docextract::text::is_valid_utf8(text)) std::abort();
  return 0;
}
