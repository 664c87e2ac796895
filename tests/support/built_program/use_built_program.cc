// Test binaries are not the program, so they cannot serve as their own document workers: every
// test binary that reads documents through AIService::process_file_for_ai links this file,
// which makes the program as built (target docextract) their worker before any test runs.
#include "intake/worker_pool.h"

namespace {

const bool kWorkersSet = [] {
  docextract::intake::use_document_workers({.program = DOCEXTRACT_BINARY_DIR "/docextract"});
  return true;
}();

}  // namespace
