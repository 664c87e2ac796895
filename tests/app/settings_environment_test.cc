// Settings from the environment: every member of the settings file has a variable, the
// variables and the key's files win over the file and the keyring, a value that cannot be used
// is refused with its variable's name, and a save from the window never writes them into the
// file.
#include "app/settings_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/bridge.h"
#include "app/command_line.h"
#include "app/settings_store.h"
#include "bridge_fixture.h"
#include "keyring_test_support.h"
#include "service/settings.h"
#include "support/temp_dir.h"

namespace docextract::app::settings_environment_testing {
namespace {

using testing::TempDir;
using testing_support::private_store_id;
using Variables = std::map<std::string, std::string>;

// Stands in for the process environment with a plain map, so cases can't affect one another. A
// name the map lacks gives nullptr, as getenv does, while a name mapped to "" gives a pointer to
// an empty string; the cases rely on that difference. The lookup holds the map by reference and
// returns pointers into its strings, so the map must live as long as the lookup is used.
SettingsEnvironment environment_of(const Variables& variables) {
  return read_settings_environment([&variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found != variables.end() ? found->second.c_str() : nullptr;
  });
}

TEST(SettingsEnvironmentTest, EveryMemberOfTheFileHasAVariable) {
  // A key with no row in the table gives "", so a missing row shows up as a failed comparison that
  // names the key, not as an exception.
  const auto variable_of = [](const std::string& key) -> std::string {
    for (const SettingsVariable& each : settings_variables()) {
      if (each.key == key) return std::string(each.variable);
    }
    return "";
  };
  // Walking both sets of defaults means that a setting added to either one without a row in the
  // variables table fails here.
  for (const Json* members :
       {&service::default_settings(), &service::optional_setting_defaults()}) {
    for (const auto& [key, value] : members->items()) {
      EXPECT_NE(variable_of(key), "") << key << " has no variable";
    }
  }
  // The check in the other direction: a row added to the table must also be described in the help
  // text.
  for (const SettingsVariable& each : settings_variables()) {
    EXPECT_NE(help_text().find(each.variable), std::string::npos) << each.variable << " in --help";
  }
  // The names operators put into their units.
  for (const auto& [key, variable] : std::map<std::string, std::string>{
           {"ai_provider", "DOCEXTRACT_AI_PROVIDER"},
           {"ai_endpoint", "DOCEXTRACT_AI_ENDPOINT"},
           {"ai_model", "DOCEXTRACT_AI_MODEL"},
           {"ai_endpoint_llama", "DOCEXTRACT_AI_ENDPOINT_LLAMA"},
           {"timeout", "DOCEXTRACT_AI_TIMEOUT"},
           {"gigachat_model", "DOCEXTRACT_GIGACHAT_MODEL"},
           {"structured_output", "DOCEXTRACT_STRUCTURED_OUTPUT"},
       }) {
    // The names are spelled out because they can't be derived from the keys: timeout becomes
    // DOCEXTRACT_AI_TIMEOUT, while structured_output takes no AI_ part. Renaming one would
    // silently disconnect units that already set it.
    EXPECT_EQ(variable_of(key), variable) << key;
  }
}

// The file and the keyring hold one value of everything; each case gives the environment's
// value of one member, and that is the one the settings carry, the rest staying the file's.
TEST(SettingsEnvironmentTest, VariablesAndKeyFilesWinOverTheFileAndTheKeyring) {
  TempDir dir;
  const std::filesystem::path path = dir / "ai_settings.json";
  // These values differ from the ones the cases put into the environment, so the value that comes
  // out tells which source won.
  testing::write_file(path, Json{{"ai_provider", "openai"},
                                 {"ai_model", "file-model"},
                                 {"ai_endpoint", "http://file.lan/v1"},
                                 {"ai_endpoint_lmstudio", "http://file.lan:1234/v1"},
                                 {"ai_endpoint_llama", "http://file.lan:8080"},
                                 {"timeout", 30},
                                 {"gigachat_model", "GigaChat"},
                                 {"gigachat_scope", "GIGACHAT_API_B2B"}}
                                .dump());
  CredentialStore store(private_store_id());
  store.store("keyring-key");
  // The newline isn't part of the key: the case below expects "key-from-file" without it, as
  // editors and echo leave one at the end.
  const std::string key_file = dir.write("key", "key-from-file\n").string();
  std::filesystem::create_directory(dir / "credentials");
  // The same with a Windows line end: both the carriage return and the newline have to go.
  testing::write_file(dir / "credentials" / "ai_api_key", "key-from-credential\r\n");
  const std::string credentials = (dir / "credentials").string();
  // A credentials directory without this entry isn't an error: the key then comes from the
  // keyring, as the case below expects.
  const std::string no_credential = dir.path().string();  // holds no ai_api_key

  // One environment, the settings member to look at and the value it must have. The value is Json
  // so that its type can be checked too.
  struct Case {
    Variables variables;
    const char* key;
    Json value;
  };
  const Case cases[] = {
      {{}, "ai_api_key", "keyring-key"},
      {{}, "ai_model", "file-model"},
      {{{"DOCEXTRACT_AI_PROVIDER", "llama"}}, "ai_provider", "llama"},
      {{{"DOCEXTRACT_AI_MODEL", "env-model"}}, "ai_model", "env-model"},
      {{{"DOCEXTRACT_AI_MODEL", ""}}, "ai_model", "file-model"},  // empty: not set
      {{{"DOCEXTRACT_AI_ENDPOINT", "https://proxy.lan/v1"}}, "ai_endpoint", "https://proxy.lan/v1"},
      {{{"DOCEXTRACT_AI_ENDPOINT_LMSTUDIO", "http://gpu.lan:1234/v1"}},
       "ai_endpoint_lmstudio",
       "http://gpu.lan:1234/v1"},
      {{{"DOCEXTRACT_AI_ENDPOINT_LLAMA", "HTTP://gpu.lan:8080"}},
       "ai_endpoint_llama",
       "HTTP://gpu.lan:8080"},
      {{{"DOCEXTRACT_AI_TIMEOUT", "300"}}, "timeout", 300},
      {{{"DOCEXTRACT_AI_TIMEOUT", "90,5"}}, "timeout", 90.5},
      {{{"DOCEXTRACT_GIGACHAT_MODEL", "GigaChat-Max"}}, "gigachat_model", "GigaChat-Max"},
      {{{"DOCEXTRACT_GIGACHAT_SCOPE", "GIGACHAT_API_CORP"}}, "gigachat_scope", "GIGACHAT_API_CORP"},
      {{{"DOCEXTRACT_REASK", "1"}}, "reask", true},
      {{{"DOCEXTRACT_REASK", "false"}}, "reask", false},
      {{{"DOCEXTRACT_STRUCTURED_OUTPUT", "1"}}, "structured_output", true},
      {{{"DOCEXTRACT_STRUCTURED_OUTPUT", "false"}}, "structured_output", false},
      {{{"DOCEXTRACT_AI_API_KEY", "key-from-variable"}}, "ai_api_key", "key-from-variable"},
      {{{"DOCEXTRACT_AI_API_KEY_FILE", key_file}}, "ai_api_key", "key-from-file"},
      {{{"CREDENTIALS_DIRECTORY", credentials}}, "ai_api_key", "key-from-credential"},
      {{{"CREDENTIALS_DIRECTORY", no_credential}}, "ai_api_key", "keyring-key"},
      {{{"DOCEXTRACT_AI_API_KEY_FILE", key_file}, {"CREDENTIALS_DIRECTORY", credentials}},
       "ai_api_key",
       "key-from-file"},
      {{{"DOCEXTRACT_AI_API_KEY", "key-from-variable"}, {"DOCEXTRACT_AI_API_KEY_FILE", key_file}},
       "ai_api_key",
       "key-from-variable"},
  };
  for (const Case& c : cases) {
    // An empty map has no first element to read, hence the separate label. With two variables the
    // map's sorting decides which one is named.
    const std::string label = c.variables.empty() ? "none" : c.variables.begin()->first;
    const SettingsEnvironment environment = environment_of(c.variables);
    EXPECT_EQ(environment.problem, "") << label;
    const Json settings = load_settings(path, store, environment);
    EXPECT_EQ(settings[c.key], c.value) << label;
    // Json compares numbers by value, so 300 and 300.0 pass the check above. This one makes sure
    // that "300" stays an integer and isn't turned into a floating-point number.
    EXPECT_EQ(settings[c.key].is_number_integer(), c.value.is_number_integer()) << label;
    // Overriding one member must leave the others alone. The provider serves as the witness,
    // except in the case that overrides the provider itself.
    if (std::string(c.key) != "ai_provider") {
      EXPECT_EQ(settings["ai_provider"], "openai") << label;
    }
  }
  store.remove();
}

// A variable or key file that cannot be used makes the settings unusable, naming it and what
// is wrong, and never repeats the key.
TEST(SettingsEnvironmentTest, ValuesThatCannotBeUsedAreRefusedByName) {
  TempDir dir;
  // Given as a key file below, to show that a path which exists but is a directory is refused.
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    Variables variables;
    // A fragment that the problem text must contain. The first case spells out the whole sentence
    // with its advice, and the later ones only enough to tell the reasons apart.
    const char* words;
  };
  // Values are taken literally: "llama " with a trailing space is no known provider, and "1e3" and
  // "12." are refused although a general number parser would accept them. The 400 nines are all
  // digits but exceed the range of a double, which ends near 1.8e308. The strings of 9000
  // characters lie just above the limit of 8 KB, or 8192 bytes.
  const Case cases[] = {
      {{{"DOCEXTRACT_AI_PROVIDER", "giga"}},
       "переменная окружения DOCEXTRACT_AI_PROVIDER: неизвестный поставщик, допустимы openai, "
       "lmstudio, llama, gigachat (исправьте значение или уберите переменную)"},
      {{{"DOCEXTRACT_AI_PROVIDER", "llama "}}, "DOCEXTRACT_AI_PROVIDER: неизвестный поставщик"},
      {{{"DOCEXTRACT_AI_TIMEOUT", "soon"}},
       "DOCEXTRACT_AI_TIMEOUT: нужно положительное число секунд"},
      {{{"DOCEXTRACT_AI_TIMEOUT", "0"}}, "DOCEXTRACT_AI_TIMEOUT: нужно положительное"},
      {{{"DOCEXTRACT_AI_TIMEOUT", "-5"}}, "DOCEXTRACT_AI_TIMEOUT: нужно положительное"},
      {{{"DOCEXTRACT_AI_TIMEOUT", "1e3"}}, "DOCEXTRACT_AI_TIMEOUT: нужно положительное"},
      {{{"DOCEXTRACT_AI_TIMEOUT", "12."}}, "DOCEXTRACT_AI_TIMEOUT: нужно положительное"},
      {{{"DOCEXTRACT_AI_TIMEOUT", std::string(400, '9')}}, "DOCEXTRACT_AI_TIMEOUT: нужно"},
      {{{"DOCEXTRACT_AI_ENDPOINT", "api.lan:8080/v1"}}, "DOCEXTRACT_AI_ENDPOINT: нужен адрес"},
      {{{"DOCEXTRACT_AI_ENDPOINT_LLAMA", "ftp://gpu.lan"}}, "DOCEXTRACT_AI_ENDPOINT_LLAMA: нужен"},
      {{{"DOCEXTRACT_AI_ENDPOINT_LMSTUDIO", "http://"}}, "DOCEXTRACT_AI_ENDPOINT_LMSTUDIO: нужен"},
      {{{"DOCEXTRACT_GIGACHAT_SCOPE", "PERS"}}, "DOCEXTRACT_GIGACHAT_SCOPE: неизвестная область"},
      {{{"DOCEXTRACT_REASK", "да"}}, "DOCEXTRACT_REASK: нужно 1 или 0 (true или false)"},
      {{{"DOCEXTRACT_STRUCTURED_OUTPUT", "да"}},
       "DOCEXTRACT_STRUCTURED_OUTPUT: нужно 1 или 0 (true или false)"},
      {{{"DOCEXTRACT_AI_MODEL", std::string(9000, 'm')}},
       "DOCEXTRACT_AI_MODEL: значение длиннее 8 КБ"},
      {{{"DOCEXTRACT_AI_MODEL", "gpt\n4o"}}, "DOCEXTRACT_AI_MODEL: значение не в UTF-8 или"},
      {{{"DOCEXTRACT_AI_MODEL", "gpt\xff"}}, "DOCEXTRACT_AI_MODEL: значение не в UTF-8"},
      {{{"DOCEXTRACT_AI_API_KEY", "s3cret\r\nX-Other: 1"}}, "DOCEXTRACT_AI_API_KEY: значение"},
      {{{"DOCEXTRACT_AI_API_KEY_FILE", (dir / "missing").string()}}, "не найден: проверьте путь"},
      {{{"DOCEXTRACT_AI_API_KEY_FILE", dir.write("blank", "\n").string()}}, "пуст: запишите"},
      {{{"DOCEXTRACT_AI_API_KEY_FILE", dir.write("two", "s3cret-a\ns3cret-b\n").string()}},
       "больше одной строки"},
      {{{"DOCEXTRACT_AI_API_KEY_FILE", dir.write("big", std::string(9000, 's')).string()}},
       "больше 8 КБ"},
      {{{"DOCEXTRACT_AI_API_KEY_FILE", (dir / "folder").string()}}, "не является обычным файлом"},
      {{{"CREDENTIALS_DIRECTORY", (dir / "credentials").string()}}, "пуст"},
  };
  // The table above holds only the path as text, so the directory can be made after it, as long as
  // it exists before the loop reads it.
  std::filesystem::create_directory(dir / "credentials");
  // Nothing is left once the line end is removed. An entry that exists but is blank is refused,
  // unlike a missing entry, which lets the keyring supply the key.
  testing::write_file(dir / "credentials" / "ai_api_key", "\r\n");
  for (const Case& c : cases) {
    const std::string label = c.variables.begin()->first;
    const SettingsEnvironment environment = environment_of(c.variables);
    EXPECT_NE(environment.problem.find(c.words), std::string::npos)
        << label << ": " << environment.problem;
    // The short keys in the table all contain this word, so a single search shows that the message
    // quotes none of them.
    EXPECT_EQ(environment.problem.find("s3cret"), std::string::npos) << environment.problem;
    // A refused value must not be listed among the fixed keys, or it would count as set by the
    // environment.
    EXPECT_TRUE(environment.keys().empty()) << label;
  }
  // Every variable that cannot be used is named at once, not one per start.
  const SettingsEnvironment both =
      environment_of({{"DOCEXTRACT_AI_PROVIDER", "giga"}, {"DOCEXTRACT_AI_TIMEOUT", "soon"}});
  // Both names are looked for in the same text, so stopping at the first bad value would fail one
  // of these two checks.
  EXPECT_NE(both.problem.find("DOCEXTRACT_AI_PROVIDER"), std::string::npos) << both.problem;
  EXPECT_NE(both.problem.find("DOCEXTRACT_AI_TIMEOUT"), std::string::npos) << both.problem;
}

// The window shows what the environment fixes and saves the rest: the file keeps its own values
// of the fixed members, the keyring keeps its key, and the list of fixed keys is not saved.
TEST(SettingsEnvironmentTest, WindowSavesNoValueOfTheEnvironment) {
  testing::BridgeFixture fixture;
  // The bridge and the store below must use the same private entry; otherwise the test would read
  // and change the keyring entry of whoever runs it.
  fixture.context.credentials = private_store_id();
  CredentialStore store(fixture.context.credentials);
  store.store("keyring-key");
  const std::filesystem::path& path = fixture.context.paths.settings_path;
  // The file has no ai_endpoint, so the save can be caught adding one, and "kept" is a member the
  // program doesn't know, which has to survive.
  testing::write_file(path, R"({"ai_provider": "openai", "ai_model": "file-model", "kept": 1})");
  const std::string key_file = fixture.base.write("key", "key-from-file\n").string();
  fixture.context.settings_environment =
      environment_of({{"DOCEXTRACT_AI_MODEL", "env-model"},
                      {"DOCEXTRACT_AI_ENDPOINT", "http://proxy.lan/v1"},
                      {"DOCEXTRACT_AI_API_KEY_FILE", key_file}});
  // The checks below mean nothing if the environment was refused, so the test stops here in that
  // case.
  ASSERT_EQ(fixture.context.settings_environment.problem, "");

  Json shown = py_get_settings(fixture.context, Json::object());
  EXPECT_EQ(shown["ai_model"], "env-model");
  EXPECT_EQ(shown["ai_endpoint"], "http://proxy.lan/v1");
  EXPECT_EQ(shown["ai_api_key"], "key-from-file");
  // Json arrays compare in order, so this also fixes the order of the list: it follows the
  // defaults, not the order in which the variables were given above.
  EXPECT_EQ(shown[kEnvironmentKeysMember], (Json{"ai_api_key", "ai_model", "ai_endpoint"}));

  // The page sends back all it was given, with the provider changed.
  shown["ai_provider"] = "gigachat";
  ASSERT_EQ(py_save_settings(fixture.context, {{"data", shown}}), (Json{{"success", true}}));
  const Json file = Json::parse(testing::read_file(path));
  EXPECT_EQ(file["ai_provider"], "gigachat");
  EXPECT_EQ(file["ai_model"], "file-model");
  EXPECT_EQ(file["kept"], 1);
  // The page sent all three back. The address must not appear because the file had none of its
  // own, and the key because it belongs in the keyring.
  for (const char* absent : {"ai_endpoint", "ai_api_key", kEnvironmentKeysMember}) {
    EXPECT_FALSE(file.contains(absent)) << absent << " in " << file;
  }
  // The page returned "key-from-file" as the key. Storing it would have replaced the user's own
  // key with the environment's.
  EXPECT_EQ(store.lookup(), "keyring-key");

  // Without the environment, the file and the keyring are as the user left them.
  fixture.context.settings_environment = {};
  const Json own = py_get_settings(fixture.context, Json::object());
  EXPECT_EQ(own["ai_model"], "file-model");
  // Neither the file nor the environment has an address now, so the empty default shows through.
  EXPECT_EQ(own["ai_endpoint"], "");
  EXPECT_EQ(own["ai_api_key"], "keyring-key");
  // With nothing fixed the member is left out altogether, not sent as an empty list.
  EXPECT_FALSE(own.contains(kEnvironmentKeysMember));
  store.remove();
}

}  // namespace
}  // namespace docextract::app::settings_environment_testing
