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

// The exit statuses with which a shell or wrapper reports a program it could not run.
constexpr int kCannotExecute = 126;
constexpr int kNotFound = 127;

DocConversion outcome(DocOutcome kind) { return {kind, {}}; }

}  // namespace

DocConverter default_doc_converter() {
  DocConverter converter;
  converter.search_path = std::string(sys::process_search_path());
  return converter;
}

DocConversion run_doc_converter(const std::string& file_path, const DocConverter& converter) {
  const sys::Clock::time_point deadline = sys::Clock::now() + converter.time_limit;
  const std::optional<std::filesystem::path> program = sys::find_program(
      converter.program, converter.search_path, sys::EmptyPathEntry::current_folder);
  if (!program) return outcome(DocOutcome::kUnavailable);

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return outcome(DocOutcome::kUnavailable);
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
    return outcome(DocOutcome::kUnavailable);
  }
  write_end.reset();

  std::string output;
  if (!sys::read_until_closed(read_end.get(), deadline, output, kMaxConverterOutput)) {
    // The limit that stopped the reading: the amount when the output came close to it (the
    // reading stops before the piece that would pass it), else the clock.
    constexpr size_t kLastPiece = size_t{1} << 20;
    return outcome(output.size() + kLastPiece > kMaxConverterOutput ? DocOutcome::kTooMuchOutput
                                                                    : DocOutcome::kTimedOut);
  }
  const std::optional<sys::ExitStatus> status = child->wait_until(deadline);
  if (!status) return outcome(DocOutcome::kTimedOut);
  if (!status->signaled && (status->code == kCannotExecute || status->code == kNotFound)) {
    return outcome(DocOutcome::kUnavailable);
  }
  if (!status->success()) return outcome(DocOutcome::kRefused);
  text::drop_invalid_utf8_in_place(output);
  text::normalize_newlines_in_place(output);
  return {DocOutcome::kConverted, std::move(output)};
}

}  // namespace docextract::intake
