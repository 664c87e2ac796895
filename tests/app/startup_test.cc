// The real program, copied into a temporary base directory and started without any browser
// on its PATH: the window cannot open, so it prompts, while its API on port 5000 answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "spawned_program.h"
#include "support/fake_http_server.h"
#include "support/minimal_pdf.h"
#include "support/stored_name.h"
#include "support/temp_dir.h"
#include "sys/private_file.h"
#include "text/base64.h"
#include "text/json.h"

namespace docextract::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::TempDir;
using testing_support::environment_without;
using testing_support::SpawnedProgram;

// How long a wait may take before it counts as a failure: generous, because the program may
// start under AddressSanitizer on a loaded machine; every wait ends as soon as its event comes.
constexpr auto kPatience = 60s;

constexpr char kPrompt[] = "Нажмите Enter для выхода...";
constexpr char kClosingLine[] = "=== Программа завершена ===\n";

size_t files_in(const std::filesystem::path& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

bool port_answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

bool wait_for_port(int port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (port_answers(port)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A runnable base directory: the program, its pages, and settings pointing at `provider`. The
// program always takes the fixed ports 5000 and 8000, so these cases never run in parallel with
// each other (CTest locks those ports for every case whose name holds "FixedPort").
class StartupFixedPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path built(DOCEXTRACT_PROGRAM);
    std::filesystem::copy_file(built, program);
    if (std::filesystem::is_directory(built.parent_path() / "web")) {
      std::filesystem::copy(built.parent_path() / "web", base / "web",
                            std::filesystem::copy_options::recursive);
    }
    std::filesystem::create_directory(empty_bin);
    std::filesystem::create_directory(home);
    testing::write_file(base / "ai_settings.json", Json{{"ai_provider", "openai"},
                                                        {"ai_api_key", "test-key"},
                                                        {"ai_endpoint", provider.url() + "/v1"}}
                                                       .dump());
  }

  std::unique_ptr<SpawnedProgram> start() {
    return std::make_unique<SpawnedProgram>(
        program.string(), std::vector<std::string>{},
        environment_without({"PATH", "HOME", "DISPLAY", "WAYLAND_DISPLAY"},
                            {"PATH=" + empty_bin.string(), "HOME=" + home.string()}));
  }

  FakeHttpServer provider;
  TempDir dir;
  std::filesystem::path base = dir.path() / "base";
  std::filesystem::path program = (std::filesystem::create_directory(base), base / "docextract");
  std::filesystem::path empty_bin = dir.path() / "bin";
  std::filesystem::path home = dir.path() / "home";
};

httplib::MultipartFormDataItems file_part(const std::string& filename, const std::string& content,
                                          const std::string& name = "file") {
  return {{name, content, filename, "application/octet-stream"}};
}

TEST_F(StartupFixedPortTest, WindowFailsApiKeepsAnsweringUntilEnter) {
  provider.script({testing::chat_completion_reply(R"({"Название": "ООО Ромашка"})")});
  auto app = start();
  ASSERT_TRUE(wait_for_port(5000, kPatience)) << app->err();
  ASSERT_TRUE(app->wait_for_stdout(kPrompt, kPatience)) << app->out() << app->err();
  EXPECT_TRUE(std::filesystem::is_directory(base / "uploads"));

  httplib::Client client("127.0.0.1", 5000);
  client.set_read_timeout(60, 0);

  auto company = client.Post("/api/extract_company",
                             file_part("company.txt", "ООО «Ромашка», ИНН 7701234567"));
  ASSERT_TRUE(company);
  EXPECT_EQ(company->status, 200) << company->body;
  const Json reply = Json::parse(company->body);
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["data"], (Json{{"Название", "ООО Ромашка"}}));
  EXPECT_TRUE(testing::is_stored_name(reply["file_name"].get<std::string>(), "_company.txt"));
  EXPECT_NE(company->body.find("\\u041e\\u041e\\u041e"), std::string::npos)
      << "non-ASCII goes out escaped";

  auto get = client.Get("/api/extract_company");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);

  auto unknown = client.Post("/api/nothing", file_part("a.txt", "x"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);

  auto no_file = client.Post("/api/extract_company", file_part("a.txt", "x", "other"));
  ASSERT_TRUE(no_file);
  EXPECT_EQ(no_file->status, 400);
  EXPECT_EQ(Json::parse(no_file->body), (Json{{"error", "Файл не передан"}, {"success", false}}));

  auto unsupported = client.Post("/api/extract_company", file_part("scan.xyz", "x"));
  ASSERT_TRUE(unsupported);
  EXPECT_EQ(unsupported->status, 500);
  EXPECT_EQ(files_in(base / "uploads"), 0u);

  provider.script({testing::chat_completion_reply(R"({"ok": 1})")});
  auto climbing = client.Post("/api/extract_passport", file_part("../../x.png", "\x89PNG\r\n"));
  ASSERT_TRUE(climbing);
  EXPECT_EQ(climbing->status, 200) << climbing->body;
  EXPECT_TRUE(testing::is_stored_name(Json::parse(climbing->body)["file_name"].get<std::string>(),
                                      "_x.png"));

  auto cyrillic = client.Post("/api/extract_passport", file_part("паспорт.jpg", "\xff\xd8\xff"));
  ASSERT_TRUE(cyrillic);
  EXPECT_EQ(cyrillic->status, 500);
  EXPECT_EQ(files_in(base / "uploads"), 0u);

  app->write_stdin("\n");
  EXPECT_EQ(app->wait(kPatience), 0);
  EXPECT_EQ(app->out(), std::string(kPrompt) + kClosingLine);
  EXPECT_FALSE(port_answers(5000)) << "the API ends with the process";
}

// Uploads that a crashed run left go at start, while one that a running instance holds stays;
// documents are parsed by the program's workers, whose errors come back unchanged.
TEST_F(StartupFixedPortTest, LeftoverUploadsGoAtStartAndWorkersReadDocuments) {
  std::filesystem::create_directory(base / "uploads");
  const auto leftover = base / "uploads" / "0123456789abcdef0123456789abcdef_passport.jpg";
  testing::write_file(leftover, "\xff\xd8\xff personal data");
  sys::HeldFile in_flight;  // as another instance on the same base directory holds its upload
  ASSERT_EQ(in_flight.create(base / "uploads" / "fedcba9876543210fedcba9876543210_a.pdf", 0600), 0);

  provider.script({testing::chat_completion_reply(R"({"ИНН": "7701234567"})")});
  auto app = start();
  ASSERT_TRUE(wait_for_port(5000, kPatience)) << app->err();
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(in_flight.path()));

  httplib::Client client("127.0.0.1", 5000);
  client.set_read_timeout(60, 0);
  auto text_pdf =
      client.Post("/api/extract_company",
                  file_part("card.pdf", testing::make_pdf({testing::text_page("INN 7701234567")})));
  ASSERT_TRUE(text_pdf);
  EXPECT_EQ(text_pdf->status, 200) << text_pdf->body;
  auto broken_pdf = client.Post("/api/extract_company", file_part("card.pdf", "%PDF-1.4 no"));
  ASSERT_TRUE(broken_pdf);
  EXPECT_EQ(broken_pdf->status, 500);
  const std::string error = Json::parse(broken_pdf->body).value("error", "");
  EXPECT_EQ(error.rfind("Ошибка обработки PDF: ", 0), 0u) << error;
  EXPECT_EQ(files_in(base / "uploads"), 1u) << "only the held upload is left";

  app->write_stdin("\n");
  EXPECT_EQ(app->wait(kPatience), 0);
}

// A listener that holds `port` on `address` while it lives, as another program would.
class PortHolder {
 public:
  PortHolder(int port, in_addr_t address) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    socket_address.sin_port = htons(static_cast<uint16_t>(port));
    socket_address.sin_addr.s_addr = htonl(address);
    int yes = 1;  // a port left in TIME_WAIT by an earlier case is fine
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&socket_address), sizeof socket_address) == 0 &&
            ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

TEST_F(StartupFixedPortTest, TakenApiPortIsReportedAndTheProgramGoesOn) {
  const PortHolder holder(5000, INADDR_ANY);
  ASSERT_TRUE(holder.held()) << "port 5000 is in use by something else";
  auto app = start();
  EXPECT_TRUE(app->wait_for_stderr("5000", kPatience)) << app->err();
  EXPECT_TRUE(app->wait_for_stdout(kPrompt, kPatience)) << app->out();
  app->close_stdin();  // end of input counts as the line
  EXPECT_EQ(app->wait(kPatience), 0);
  EXPECT_EQ(app->out(), std::string(kPrompt) + kClosingLine);
  EXPECT_NE(app->err().find("порт"), std::string::npos) << app->err();
}

// A second start while the first runs: the window's port is taken, so the program opens a
// window that says so (started from the menu, there is no terminal to read) and ends.
TEST_F(StartupFixedPortTest, SecondStartSaysSoInAWindow) {
  const PortHolder holder(8000, INADDR_LOOPBACK);
  ASSERT_TRUE(holder.held()) << "port 8000 is in use by something else";
  // A stand-in browser that records its arguments; the user closes the notice at once.
  const std::filesystem::path browser = empty_bin / "chromium";
  testing::write_file(
      browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir.path() / "args").string() + "'\n");
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);

  auto app = start();
  app->close_stdin();
  EXPECT_EQ(app->wait(kPatience), 0) << app->err();
  EXPECT_EQ(app->out(), kClosingLine) << "no prompt: the notice window said it all";
  EXPECT_NE(app->err().find("Программа уже запущена"), std::string::npos) << app->err();

  const std::string args = testing::read_file(dir.path() / "args");
  const std::string prefix = "--app=data:text/html;charset=utf-8;base64,";
  ASSERT_TRUE(args.starts_with(prefix)) << args;
  const std::string page =
      text::base64_decode(args.substr(prefix.size(), args.find('\n') - prefix.size()));
  EXPECT_NE(page.find("<h1>Программа уже запущена</h1>"), std::string::npos) << page;
  EXPECT_NE(page.find("порт 8000"), std::string::npos) << page;
}

TEST_F(StartupFixedPortTest, UploadsThatCannotBeCreatedStopTheStart) {
  testing::write_file(base / "uploads", "a file in the way");
  auto app = start();
  const std::optional<int> status = app->wait(kPatience);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_EQ(app->out(), "") << "neither the prompt nor the closing line";
  EXPECT_NE(app->err().find("uploads"), std::string::npos) << app->err();
  EXPECT_NE(app->err().find("не удалось создать папку"), std::string::npos) << app->err();
}

}  // namespace
}  // namespace docextract::app
