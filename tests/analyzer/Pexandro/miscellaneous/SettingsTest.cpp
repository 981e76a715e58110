/*
 * Checks that get_configs loads an installation's four settings files, and that a missing file,
 * another key or bad content all end in the same event. The fixture encrypts readable texts with
 * the project's command-line tool into the bin folder of a temporary installation, and get_configs
 * is given that folder's parent and the key. The failure tests spoil one file at a time while the
 * other three stay good, so the event can be put down to that file. The last test passes no
 * folder, and the settings are then looked for beside the module.
 */
#include "Pexandro/miscellaneous/Settings.h"
#include "Pexandro/exceptions/exceptions.h"
#include "Pexandro/miscellaneous/Logging.h"
#include "Pexandro/miscellaneous/WinPath.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Pexandro;
using namespace Pexandro::misc;
using Pexandro::pyjson::Json;

namespace {

const std::string kSettingsKey = "Qz4Lm8Rt2Vx6Nb0K";
const std::string kOtherKey = "Aa1Bb2Cc3Dd4Ee5F";

// ZX-200 stands before AB-100 and r2 before r1, so a map that sorts its keys would be noticed.
// GTIN is a list in one model and a plain string in the other.
const char* const kIqsFile = R"({"ZX-200": {"GTIN": ["08437011234567"], "type": "front",
  "rev": {"r2": [210101, 211231], "r1": [200101, 201231]}, "dims": {"r1": {}, "r2": {}}},
  "AB-100": {"GTIN": "08437019999999", "type": "stain", "dims": {"default": {"shape": [10, 20]}}}})";
const char* const kMicsFile = R"({"CARD-4": {"GTIN": ["08437015555555"], "dims": {"default": {}},
  "compatibles": ["AB-100"], "minimal": ["AB-100"]}})";
// In the raw string each doubled backslash is a JSON escape, so the parsed file name has single
// ones: C:\logs\pexandro.log.
const char* const kLog = R"({"version": 1, "handlers": {"file": {"class": "logging.FileHandler",
  "filename": "C:\\logs\\pexandro.log"}}, "root": {"level": "DEBUG", "handlers": ["file"]}})";
// The CRLF line ends, the value that ends in a backslash and the lone percent sign are all there
// to be read back by the first test.
const char* const kIni = "[DEFAULT]\r\nDEVELOP_MODE = False\r\nDATA_EXPORT = yes\r\nPPM = 12\r\n"
                         "[Paths]\r\nOUTPUT = C:\\Quorvel\\\r\n[Export]\r\nEXPORT_FOLDER = reading_results\r\n"
                         "RESIZE_AREA = 5%\r\n";

// Encrypts with the project's tool, as the installation files are made.
void encrypt(
    const std::filesystem::path& plain, const std::filesystem::path& out, const std::string& key, bool jsonValue)
{
    std::vector<std::string> args = { PEXCRYPT_PATH, "encrypt", "--key", key };
    // The flag says that the plain text is already JSON. Without it the text is stored as a text,
    // which is what config.ini must hold.
    if (jsonValue)
        args.push_back("--json-value");
    args.push_back(plain.string());
    args.push_back(out.string());
    const auto result = testsupport::run(args);
    // A fatal assertion leaves just this helper, so the calling test still goes on after a failed
    // encryption.
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

class GetConfigs : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir / "bin");
        write("settings_iqs.conf", kIqsFile, true);
        write("settings_mics.conf", kMicsFile, true);
        write("log.conf", kLog, true);
        write("config.ini", kIni, false);
    }

    void write(const std::string& name, const std::string& plain, bool jsonValue, const std::string& key = kSettingsKey)
    {
        // The plain copy stays outside bin, so the folder that get_configs reads holds nothing but
        // encrypted files.
        testsupport::writeFile(m_dir / ("plain_" + name), plain);
        encrypt(m_dir / ("plain_" + name), m_dir / "bin" / name, key, jsonValue);
    }

    void expectDecryptSettingsError()
    {
        // An exception of another type is not caught here and fails the test by itself.
        try {
            (void)get_configs(kSettingsKey, m_dir.path().string());
            ADD_FAILURE() << "no event";
        } catch (const TException& e) {
            EXPECT_EQ(e.code(), 11);
        }
    }

    testsupport::TempDir m_dir;
};

} // namespace

TEST_F(GetConfigs, ReturnsTheFourFilesInOrder)
{
    auto [settings_iqs, settings_mics, config, logging_config] = get_configs(kSettingsKey, m_dir.path().string());
    // Model and revision order is that of the files.
    ASSERT_TRUE(settings_iqs.is_object());
    EXPECT_EQ(settings_iqs.begin().key(), "ZX-200");
    // Order is kept at inner levels too: r2 comes first, as written, though r1 sorts before it.
    EXPECT_EQ(settings_iqs["ZX-200"]["rev"].begin().key(), "r2");
    EXPECT_EQ(settings_iqs["AB-100"]["GTIN"], "08437019999999");
    EXPECT_EQ(settings_mics["CARD-4"]["minimal"], Json::array({ "AB-100" }));
    EXPECT_EQ(logging_config["handlers"]["file"]["filename"], "C:\\logs\\pexandro.log");
    // The file spells this key DEVELOP_MODE, so option names are found whatever their letter case.
    EXPECT_EQ(config.tryGetBoolean("DEFAULT", "develop_mode"), std::optional<bool>(false));
    EXPECT_EQ(config.tryGetBoolean("DEFAULT", "DATA_EXPORT"), std::optional<bool>(true));
    EXPECT_EQ(config.tryGetInt("DEFAULT", "PPM"), std::optional<std::int64_t>(12));
    // The value ends in its backslash with no carriage return after it, although the file has CRLF
    // line ends.
    EXPECT_EQ(config.get("Paths", "OUTPUT"), "C:\\Quorvel\\");
    EXPECT_EQ(config.tryGet("Export", "EXPORT_FOLDER"), std::optional<std::string>("reading_results"));
    // Values are not checked when loading: the lone "%" fails only where it is read.
    EXPECT_THROW((void)config.tryGetInt("Export", "RESIZE_AREA"), IniValueError);
}

TEST_F(GetConfigs, LogFilesLandInTheOutputFolder)
{
    testsupport::TempDir output;
    auto configs = get_configs(kSettingsKey, m_dir.path().string());
    // This must come before dictConfig, which takes the file name from the configuration.
    // C:\logs\pexandro.log keeps its last part and becomes pexandro.log in the output folder.
    relocateLogFiles(configs.logging_config, output.path().string());
    dictConfig(configs.logging_config);
    getLogger().debug("Develop Mode:  \tFalse");
    // Logging is shut down before the file is read and before the temporary folder goes away.
    shutdownLogging();
    EXPECT_EQ(testsupport::readFile(output / "pexandro.log"), "Develop Mode:  \tFalse\n");
}

TEST_F(GetConfigs, AnyMissingFileIsDecryptSettingsError)
{
    for (const char* name : { "settings_iqs.conf", "settings_mics.conf", "log.conf", "config.ini" }) {
        SCOPED_TRACE(name);
        const auto file = m_dir / "bin" / name;
        const auto kept = m_dir / "kept";
        std::filesystem::rename(file, kept);
        expectDecryptSettingsError();
        // The file goes back before the next name is tried, so exactly one file is missing in each
        // round.
        std::filesystem::rename(kept, file);
    }
    // With all four files back in place loading works again, which ties the failures above to the
    // missing files.
    EXPECT_NO_THROW((void)get_configs(kSettingsKey, m_dir.path().string()));
}

TEST_F(GetConfigs, AnyFileWithAnotherKeyIsDecryptSettingsError)
{
    const std::vector<std::pair<std::string, std::pair<std::string, bool>>> files
        = { { "settings_iqs.conf", { kIqsFile, true } }, { "settings_mics.conf", { kMicsFile, true } },
              { "log.conf", { kLog, true } }, { "config.ini", { kIni, false } } };
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        write(name, content.first, content.second, kOtherKey);
        expectDecryptSettingsError();
        // Written again with the default key, so the next round has a single bad file.
        write(name, content.first, content.second);
    }
}

TEST_F(GetConfigs, BadContentIsDecryptSettingsError)
{
    // config.ini must hold a text, not a map
    write("config.ini", R"({"DEFAULT": {"PPM": 12}})", true);
    expectDecryptSettingsError();
    // INI text the reader refuses: a key given twice, a key before any section
    write("config.ini", "[Export]\nA = 1\na = 2\n", false);
    expectDecryptSettingsError();
    write("config.ini", "PPM = 12\n", false);
    expectDecryptSettingsError();
    // A good config.ini is needed again here, or the next failure could still come from it.
    write("config.ini", kIni, false);
    // the settings must be maps
    write("settings_iqs.conf", R"(["ZX-200"])", true);
    expectDecryptSettingsError();
    write("settings_iqs.conf", kIqsFile, true);
    // not Base64, not encrypted JSON
    testsupport::writeFile(m_dir / "bin" / "log.conf", "this is not base64 ***");
    expectDecryptSettingsError();
    // "AAAA" is valid Base64 for three bytes, so unlike the text before it, this one has to fail
    // after the Base64 step.
    testsupport::writeFile(m_dir / "bin" / "log.conf", "AAAA");
    expectDecryptSettingsError();
}

TEST(GetConfigsDefaultFolder, LooksBesideTheModule)
{
    // Where real settings lie beside the module the call would not fail for want of files, so the
    // test is skipped.
    if (std::filesystem::exists(std::filesystem::path(module_path()) / "bin" / "settings_iqs.conf"))
        GTEST_SKIP() << "an installation's settings lie beside the module";
    try {
        (void)get_configs(kSettingsKey);
        ADD_FAILURE() << "no event";
    } catch (const TException& e) {
        EXPECT_EQ(e.code(), TEvent::DecryptSettingsError.code());
    }
}
