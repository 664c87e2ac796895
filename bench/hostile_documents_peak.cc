// Time and peak resident memory of building the payload of one hostile document, read by the
// readers in a process of its own as a document worker would (the peak of a process only ever
// grows). Run under /usr/bin/time -v for the kernel's view as well.
//
//   hostile_documents_peak                 lists the documents
//   hostile_documents_peak NAME [TXT_MB]   builds the payload of the one whose file is NAME
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "intake/document_reader.h"
#include "intake/extension.h"
#include "intake/intake_error.h"
#include "peak_rss.h"
#include "service/ai_service.h"
#include "support/hostile_documents.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  docextract::testing::HostileOptions options;
  if (argc > 2) options.random_text_bytes = std::strtoul(argv[2], nullptr, 10) << 20;
  auto documents = docextract::testing::hostile_documents(options);
  if (argc < 2) {
    for (const auto& document : documents) std::printf("%s\n", document.file_name.c_str());
    return 0;
  }
  for (auto& document : documents) {
    if (document.file_name != argv[1]) continue;
    docextract::testing::TempDir dir;
    const std::string path = dir.write(document.file_name, document.bytes).string();
    const size_t size = document.bytes.size();
    documents.clear();  // only the file on disk is left
    const long before = peak_rss_kb();
    const auto started = std::chrono::steady_clock::now();
    std::string outcome;
    try {
      const docextract::service::DocumentPayload payload = docextract::intake::read_parsed_document(
          path, docextract::intake::file_extension_lower(path));
      outcome = "payload " + payload.type + ", " + std::to_string(payload.data.size()) + " bytes";
    } catch (const std::exception& error) {
      outcome = error.what();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s: %zu bytes, %.3f s, peak RSS %.1f MB (before %.1f MB)\n  %s\n", argv[1], size,
                seconds, peak_rss_kb() / 1024.0, before / 1024.0, outcome.c_str());
    return 0;
  }
  std::fprintf(stderr, "no such document: %s\n", argv[1]);
  return 1;
}
