// Documents made to hurt a reader, built on the spot: small files that would unpack, nest or
// decode into gigabytes or minutes of work, and files that are not what their name says.
//
//   for (const HostileDocument& doc : hostile_documents()) {
//     auto path = dir.write(doc.file_name, doc.bytes);
//     // process it: doc.expect_success, or an error starting with doc.expected_error_prefix
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace docextract::testing {

struct HostileDocument {
  std::string name;       // a short label for test output
  std::string file_name;  // with the extension that chooses the reader
  std::string bytes;
  std::string expected_error_prefix;  // the start of the user's message when it fails
  bool expect_success = false;        // merely big: read whole, no error
};

struct HostileOptions {
  size_t random_text_bytes = size_t{8} << 20;  // the random-byte TXT
  size_t random_doc_bytes = size_t{1} << 20;   // the random-byte DOC
};

// JPEG 2000 bomb, form-recursion and password PDF, formatting-tag bomb, deeply nested HTML and
// an element of 300,000 attributes, DOM-bomb DOCX, deeply nested RTF, random-byte TXT and DOC.
std::vector<HostileDocument> hostile_documents(const HostileOptions& options = {});

// The pieces, for tests of one reader.

// A one-page PDF that draws a JPEG 2000 image whose dictionary declares `declared_width` ×
// `declared_height` and whose codestream announces `width` × `height` (one 8-bit component).
std::string jpx_image_pdf(std::int64_t declared_width, std::int64_t declared_height,
                          std::uint32_t width, std::uint32_t height);
// A JPEG 2000 codestream header of that size: start, size, coding and quantisation markers and
// an empty tile.
std::string j2k_codestream(std::uint32_t width, std::uint32_t height);
// A one-page PDF whose page draws form 0 and each form k < `depth` - 1 draws form k + 1
// `draws` times: the last form is drawn `draws` to the power of `depth` - 1 times. The last
// form writes `leaf_text` (ASCII) in a standard font, or fills a small box when it is empty.
std::string nested_forms_pdf(int depth, int draws, const std::string& leaf_text = "");
// A PDF encrypted with the standard security handler that the empty password does not open.
std::string password_pdf();
// A DOCX package whose document part is `repeat` copies of `piece` between the opening and
// closing body (deflated, so it stays small however far it inflates).
std::string repeated_body_docx(const std::string& piece, size_t repeat);
// `size` bytes of a fixed pseudo-random sequence.
std::string random_bytes(size_t size, std::uint64_t seed);

}  // namespace docextract::testing
