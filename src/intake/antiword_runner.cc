#include "intake/antiword_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "sys/child_process.h"
#include "sys/fd.h"
#include "sys/program_search.h"
#include "sys/user_dirs.h"
#include "text/unicode.h"

namespace docextract::intake {
namespace {

// What the converter may print: far more than any Word document's text.
constexpr size_t kMaxConverterOutput = size_t{256} * 1024 * 1024;

}  // namespace

DocConverter default_doc_converter() {
  DocConverter converter;
  converter.search_path = std::string(sys::process_search_path());
  return converter;
}

std::optional<std::string> run_doc_converter(const std::string& file_path,
                                             const DocConverter& converter) {
  const sys::Clock::time_point deadline = sys::Clock::now() + converter.time_limit;
  const std::optional<std::filesystem::path> program = sys::find_program(
      converter.program, converter.search_path, sys::EmptyPathEntry::current_folder);
  if (!program) return std::nullopt;

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
  sys::Fd read_end(pipe_ends[0]);
  sys::Fd write_end(pipe_ends[1]);

  const std::string home = sys::user_home_dir().string();
  sys::SpawnOptions options;
  options.stdout_fd = write_end.get();
  options.stderr_fd = sys::kNullStream;
  options.own_process_group = true;
  options.environment = std::vector<std::string>{
      "LANG=C.UTF-8",
      "LC_ALL=C.UTF-8",
      "HOME=" + (home.empty() ? std::string("/") : home),
      "PATH=" + (converter.search_path.empty() ? std::string(sys::process_search_path())
                                               : converter.search_path),
  };
  // A name starting with "-" would be read as an option.
  const std::string argument = file_path.starts_with("-") ? "./" + file_path : file_path;

  std::optional<sys::ChildProcess> child;
  try {
    child.emplace(sys::ChildProcess::spawn(*program, {argument}, options));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  write_end.reset();

  std::string output;
  if (!sys::read_until_closed(read_end.get(), deadline, output, kMaxConverterOutput)) {
    return std::nullopt;
  }
  const std::optional<sys::ExitStatus> status = child->wait_until(deadline);
  if (!status || !status->success()) return std::nullopt;
  return text::normalize_newlines(text::drop_invalid_utf8(output));
}

}  // namespace docextract::intake
