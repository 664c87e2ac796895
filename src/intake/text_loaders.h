// The loaders that return a document's text, as free operations: AIService::load_txt,
// load_docx and load_html call them, and so does the document worker, which has no service.
#pragma once

#include <cstddef>
#include <string>

namespace docextract::intake {

// Plain-text files up to this size are decoded in the program itself rather than in a document
// worker (see AIService::process_file_for_ai).
inline constexpr size_t kTextDecodedHereBytes = size_t{1} << 20;

// Each raises as the AIService operation of the same name does.
std::string load_txt_file(const std::string& file_path);
// The text of a plain-text file's bytes, as load_txt_file gives it.
std::string decode_txt_bytes(std::string bytes);
std::string load_docx_file(const std::string& file_path);
std::string load_html_file(const std::string& file_path);

}  // namespace docextract::intake
