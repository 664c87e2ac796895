// The window's exports: a table as a CSV file beside the saved results, and the folder those
// results go into, shown in the desktop's file manager.
#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "app/bridge.h"
#include "app/bridge_arguments.h"
#include "app/csv_table.h"
#include "app/result_files.h"
#include "service/failure_record.h"
#include "sys/child_process.h"
#include "sys/program_search.h"

namespace docextract::app {
namespace {

constexpr const char* kFolderOpener = "xdg-open";
// xdg-open hands the folder to the file manager and returns; one that keeps it waiting longer
// is stopped, so the window's next call is not held up.
constexpr std::chrono::milliseconds kFolderOpenerWait{std::chrono::seconds(10)};

}  // namespace

Json py_export_csv(const BridgeContext& context, const Json& args) {
  return guarded([&] {
    const std::string table = csv_table(argument(args, "rows"));
    const std::filesystem::path written =
        save_result_file(context, text_argument(args, "filename"), ".csv", table);
    return Json{{"success", true}, {"path", written.string()}};
  });
}

Json py_open_folder(const BridgeContext& context, const Json& /*args*/) {
  return guarded([&] {
    const std::filesystem::path folder = result_folder(context);
    const std::string cannot = "Не удалось открыть папку «" + folder.string() + "»: ";
    const std::optional<std::filesystem::path> opener =
        sys::find_program(kFolderOpener, sys::process_search_path(), sys::EmptyPathEntry::skipped);
    if (!opener) {
      return service::failure_record(cannot + "не найдена программа xdg-open (пакет xdg-utils)");
    }
    sys::SpawnOptions options;
    options.stderr_fd = sys::kNullStream;
    options.own_process_group = true;
    sys::ChildProcess child = [&] {
      try {
        return sys::ChildProcess::spawn(*opener, {std::filesystem::absolute(folder).string()},
                                        options);
      } catch (const std::system_error& error) {
        throw std::runtime_error(cannot + error.code().message());
      }
    }();
    const std::optional<sys::ExitStatus> status = child.wait_for(kFolderOpenerWait);
    if (!status) return service::failure_record(cannot + "файловый менеджер не ответил");
    if (!status->success())
      return service::failure_record(cannot + "xdg-open: " + status->describe());
    return Json{{"success", true}, {"path", folder.string()}};
  });
}

}  // namespace docextract::app
