#pragma once

#include "DeviceTestSupport.h"
#include "SimClient.h"

#include "data/base/GuiPost.h"
#include "data/datamodule.h"
#include "data/records/WorkingBuffer.h"
#include "devices/Incubator.h"
#include "devices/TrayBalloon.h"
#include "installation/Installation.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel {
class TTCPEchoDaemon;
}

namespace readertest {

inline constexpr const char* kPassPhrase = "Reader-Test 7";

// The protocol's waits shortened for loopback; the order of every exchange stays.
void applyFastTiming(quorvel::InstallationSettings& settings);

// Keeps what is handed to the GUI thread until the test runs it, and records the
// balloons those tasks show.
class GuiRecorder : public quorvel::GuiPoster, public quorvel::TrayBalloon {
public:
    GuiRecorder();
    ~GuiRecorder() override;
    void post(quorvel::GuiTask task) override;
    void ShowTrayBalloon(const QString& text, int timeoutMs) override;
    // Runs the queued tasks here, as the GUI thread would.
    void runAll();
    [[nodiscard]] std::size_t pending() const;
    [[nodiscard]] std::vector<std::string> balloons() const;

private:
    mutable std::mutex m_mutex;
    std::vector<quorvel::GuiTask> m_tasks;
    std::vector<std::string> m_balloons;
};

// One 107-register reply of the position block, built field by field.
class PositionBlock {
public:
    PositionBlock& bi(int position, int status, int elapsed = 0, int program = 4, int result = 0,
        std::uint32_t stamp = 0, int avgTemp = 0, std::uint32_t ticket = 0);
    // Protein-test position `position` of a reader with `biCount` BI positions.
    PositionBlock& pro(int biCount, int position, int status, int program = 8, int aux = 0, int result = 0,
        int elapsed = 0, std::uint32_t stamp = 0, int avgTemp = 0, int level = 0, int total = 900,
        std::uint32_t ticket = 0);
    [[nodiscard]] quorvel::TModbusReply reply() const;

    std::array<std::uint16_t, 107> registers {};
};

// A data folder with an open data module (DataModule1), the fast timing profile, the
// log in the data folder and a recorder for GUI tasks and balloons. Whatever runs on the
// machine, no discovery service runs for the test unless it starts one.
class ReaderFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    [[nodiscard]] std::filesystem::path dataPath() const
    {
        return m_dataPath.empty() ? m_tmp.path() / "data" : m_dataPath;
    }
    [[nodiscard]] QString dataDir() const;
    void installSettings();
    // Changes the installation settings for the rest of the test.
    void setSetting(const std::string& key, const std::string& value);

    // A simulator on `host` with a free port (or the given one); the reader port
    // setting follows it.
    std::unique_ptr<quorvel::testdoubles::ReaderSimulator> startSim(const std::string& model,
        std::vector<std::string> extra = {}, const std::string& host = "127.0.0.1", int port = 0);
    // The factory on a simulator's discovery line.
    std::shared_ptr<quorvel::TIncubator> create(
        quorvel::testdoubles::ReaderSimulator& sim, const std::string& id = "SIM1", const std::string& name = {});
    // The simulator's Modbus requests of one function ("" kinds filtered out).
    static std::vector<nlohmann::json> requests(quorvel::testdoubles::ReaderSimulator& sim, int function, int unit = 1);

    // A reader object made by hand over an in-process reader (no probe, no session
    // waits): identity, general records read, positions set up.
    std::shared_ptr<quorvel::TIncubator> handMade(const QString& model, int modelType, bool selected);
    std::shared_ptr<devicetest::FakeReader> m_fakeReader;

    // Plain function-6 writes the in-process reader received: (register, value).
    [[nodiscard]] std::vector<std::pair<int, int>> fakeWrites() const;

    // sqlcipher on the database with its key; the output of the statement.
    [[nodiscard]] std::string sql(const std::string& statement) const;
    [[nodiscard]] std::vector<std::string> logTexts() const;
    [[nodiscard]] int logCount(const std::string& fragment) const;
    [[nodiscard]] bool logged(const std::string& fragment) const { return logCount(fragment) > 0; }

    testsupport::TempDir m_tmp;
    devicetest::NoDiscoveryService m_noDiscovery;
    // The data folder when a fixture puts it elsewhere (set before SetUp); else data/ in m_tmp.
    std::filesystem::path m_dataPath;
    quorvel::InstallationSettings m_settings;
    std::unique_ptr<quorvel::TDataModule1> m_module;
    std::unique_ptr<GuiRecorder> m_gui;
};

// The discovery client's exchange with the fake service after it was told to list
// `lines`; the service is started on first use.
void discoverOnce(quorvel::TTCPEchoDaemon& daemon, std::unique_ptr<quorvel::testdoubles::FakeDiscovery>& service,
    const std::string& lines);
// One poll of the reader at `index` of the daemon's list, as the discovery thread makes it.
void pollListed(quorvel::TTCPEchoDaemon& daemon, int index);
// The status register of a biological-indicator position on a simulator.
int simPositionStatus(quorvel::testdoubles::ReaderSimulator& sim, int position);

// Waits until `condition` holds or `timeoutMs` pass; true when it held.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// Unix seconds of a local wall-clock time, as a reader counts them.
std::uint32_t readerSeconds(int year, int month, int day, int hour, int minute, int second);

} // namespace readertest
