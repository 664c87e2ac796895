// docextract: reads documents with a language model and returns their contents as JSON,
// through a desktop window and an HTTP API on port 5000.
#include "app/startup.h"

int main() { docextract::app::run_program(); }
