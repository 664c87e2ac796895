// Provider "gigachat": the prompt, optionally with one document attached, through the
// GigaChat client. An attached document is uploaded, used for one chat and deleted again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "llm/adapter_guard.h"
#include "llm/ai_service.h"
#include "llm/gigachat_client.h"

namespace docextract {
namespace {

// A non-empty text member of the settings map, or the fallback.
std::string setting_or(const Json& settings, const char* key, const char* fallback) {
  if (settings.is_object()) {
    auto it = settings.find(key);
    if (it != settings.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return fallback;
}

[[noreturn]] void fail_reading(const std::string& path, int error) {
  const std::string file = "GigaChat: файл «" + path + "»";
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      throw std::runtime_error(file + " не найден");
    case EACCES:
      throw std::runtime_error(file + " недоступен для чтения (нет прав)");
    case EISDIR:
      throw std::runtime_error(file + " является папкой, а не файлом");
    default:
      throw std::runtime_error("GigaChat: не удалось прочитать файл «" + path +
                               "»: " + std::strerror(error));
  }
}

// The whole file, read once.
std::string read_document(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_reading(path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) fail_reading(path, errno);
  if (S_ISDIR(info.st_mode)) fail_reading(path, EISDIR);
  std::string bytes;
  if (S_ISREG(info.st_mode)) bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail_reading(path, errno);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

std::string final_path_component(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

}  // namespace

ChatResult AIService::_chat_gigachat(const std::string& prompt,
                                     const std::optional<std::string>& file_path) const {
  return llm::guard_adapter([&] {
    // Read the document before anything goes over the network: a missing file costs no token.
    std::optional<std::string> document;
    if (file_path && !file_path->empty()) document = read_document(*file_path);

    llm::GigaChatClient client(gigachat_options, api_key,
                               setting_or(settings, "gigachat_scope", "GIGACHAT_API_PERS"));
    const std::string model_name = setting_or(settings, "gigachat_model", "GigaChat");
    if (!document) return ChatResult::ok(client.chat(model_name, prompt, std::nullopt));

    llm::GigaChatUpload upload(
        client, client.upload_file(std::move(*document), final_path_component(*file_path)));
    return ChatResult::ok(client.chat(model_name, prompt, upload.id()));
  });
}

}  // namespace docextract
