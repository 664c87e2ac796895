#include "app/bridge.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/json_file.h"
#include "app/settings_store.h"
#include "app/stored_upload.h"
#include "extraction/checks.h"
#include "extraction/document_types.h"
#include "intake/extension.h"
#include "service/ai_service.h"
#include "service/failure_record.h"
#include "sys/local_date.h"
#include "sys/user_dirs.h"
#include "text/base64.h"
#include "text/random_id.h"

namespace docextract::app {
namespace {

Json failure(std::string_view message) { return service::failure_record(message); }

const Json& argument(const Json& args, const char* name) {
  if (!args.is_object() || !args.contains(name)) {
    throw std::invalid_argument(std::string("Не передан аргумент ") + name);
  }
  return args[name];
}

const std::string& text_argument(const Json& args, const char* name) {
  const Json& value = argument(args, name);
  if (!value.is_string()) {
    throw std::invalid_argument(std::string("Аргумент ") + name + " должен быть текстом");
  }
  return value.get_ref<const std::string&>();
}

// Runs `body` and turns anything it throws into a failure record.
template <typename Body>
Json guarded(Body&& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return failure(error.what());
  } catch (...) {
    return failure("Непредвиденная ошибка");
  }
}

std::filesystem::path downloads_or_base(const BridgeContext& context) {
  if (!context.home_dir.empty()) {
    std::error_code error;
    std::filesystem::path downloads = context.home_dir / "Downloads";
    if (std::filesystem::is_directory(downloads, error)) return downloads;
  }
  return context.paths.base_dir;
}

// Result files are JSON: a name with any other ending is refused, whatever the page sends.
bool has_json_ending(std::string_view name) {
  constexpr std::string_view kEnding = ".json";
  if (name.size() <= kEnding.size()) return false;
  const std::string_view ending = name.substr(name.size() - kEnding.size());
  for (size_t i = 0; i < kEnding.size(); ++i) {
    const char c = ending[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kEnding[i]) return false;
  }
  return true;
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

// The program's own files, compared with links resolved: the executable, the settings file and
// the window's pages. A page must not be able to replace them with a result, also not through
// a link in the Downloads folder or when results go into the base folder.
bool is_program_file(const BridgeContext& context, const std::filesystem::path& target) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
  if (error) return true;
  auto resolve = [](const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ignored);
    return ignored ? path.lexically_normal() : canonical;
  };
  if (resolved == resolve(context.paths.settings_path)) return true;
  if (is_within(resolved, resolve(context.paths.web_dir))) return true;
  std::filesystem::path executable;
  try {
    executable = sys::executable_path();
  } catch (const std::filesystem::filesystem_error&) {
    return true;
  }
  return resolved == executable;
}

CredentialStore credentials(const BridgeContext& context) {
  return CredentialStore(context.credentials);
}

constexpr std::array<BridgeEntry, 4> kOperations{{
    {"py_get_settings", &py_get_settings},
    {"py_save_settings", &py_save_settings},
    {"py_process_base64", &py_process_base64},
    {"py_save_json", &py_save_json},
}};

}  // namespace

Json py_get_settings(const BridgeContext& context, const Json& /*args*/) {
  return guarded([&] { return load_settings(context.paths.settings_path, credentials(context)); });
}

Json py_save_settings(const BridgeContext& context, const Json& args) {
  return guarded([&] {
    save_settings_to_file(context.paths.settings_path, argument(args, "data"),
                          credentials(context));
    return Json{{"success", true}};
  });
}

Json py_process_base64(const BridgeContext& context, const Json& args) {
  return guarded([&] {
    const std::string& base64_data = text_argument(args, "base64_data");
    const std::string& file_name = text_argument(args, "file_name");
    const std::string& doc_type = text_argument(args, "doc_type");

    const StoredUpload upload(
        context.paths.upload_dir / (text::uuid4_hex() + intake::file_extension(file_name)),
        text::base64_decode(base64_data));

    const service::AIService ai(load_settings(context.paths.settings_path, credentials(context)));
    const extraction::DocumentType* type = extraction::find_document_type(doc_type);
    if (type == nullptr) return failure("Неизвестный тип документа");
    return extraction::to_json_with_checks(
        type->key, (ai.*(type->operation))(upload.path().string()), sys::local_today());
  });
}

Json py_save_json(const BridgeContext& context, const Json& args) {
  return guarded([&] {
    const Json& data = argument(args, "data");
    const std::string name = intake::final_component(text_argument(args, "filename"));
    if (name.empty()) return failure("Не указано имя файла");
    if (name == "." || name == ".." || name.find('\0') != std::string::npos) {
      return failure("Недопустимое имя файла");
    }
    if (!has_json_ending(name)) {
      return failure("Результат сохраняется только в файл с расширением .json: " + name);
    }
    const std::filesystem::path target = downloads_or_base(context) / name;
    if (is_program_file(context, target)) {
      return failure("Нельзя сохранить результат поверх файла программы: " + name +
                     "; выберите другое имя");
    }
    write_json_file(target, data);
    return Json{{"success", true}, {"path", target.string()}};
  });
}

std::span<const BridgeEntry> bridge_operations() { return kOperations; }

BridgeOperation find_bridge_operation(std::string_view name) {
  for (const BridgeEntry& entry : kOperations) {
    if (entry.name == name) return entry.operation;
  }
  return nullptr;
}

}  // namespace docextract::app
