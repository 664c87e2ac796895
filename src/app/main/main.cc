// docextract: reads documents with a language model and returns their contents as JSON,
// through a desktop window and an HTTP API on port 5000, or (--serve) as a service with the
// API alone; `docextract --help` lists the options.
//
// The program also serves as its own document worker: started with the worker argument (by
// itself, see intake/worker_pool.h) it parses documents sent to it and nothing else, with
// no thread, window or server started.
#include <string_view>

#include "app/command_line.h"
#include "app/startup.h"
#include "intake/worker_main.h"
#include "intake/worker_pool.h"
#include "sys/memory_tuning.h"
#include "sys/open_files.h"

int main(int argc, char** argv) {
  namespace intake = docextract::intake;
  docextract::sys::tune_memory();
  if (argc == 2 && argv[1] == intake::worker_argument(false)) {
    return intake::worker_main(false);
  }
  if (argc == 2 && argv[1] == intake::worker_argument(true)) {
    return intake::worker_main(true);
  }
  const docextract::app::StartOptions options = docextract::app::start_options_or_exit(argc, argv);
  // Connections, stored copies and workers' channels are descriptors: the server sizes its
  // limits from what it may open.
  docextract::sys::raise_open_file_limit();
  // Workers are this very program, whatever its name or folder.
  intake::use_document_workers({.program = "/proc/self/exe"});
  intake::document_workers().warm_up();
  docextract::app::run_program(options);
}
