#include "data/DiscoveryService.h"
#include "data/Log.h"
#include "platform/ServiceControl.h"

#include "DbTestSupport.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

class FakeControl final : public platform::ServiceControl {
public:
    bool running = false;
    std::vector<bool> requests;
    bool isRunning() override { return running; }
    bool control(bool start) override
    {
        requests.push_back(start);
        return true;
    }
};

} // namespace

TEST(DiscoveryService, CountsStoppedAnswersAndLogsTheFirstFour)
{
    testsupport::TempDir tmp;
    logFile().open(QString::fromStdString(tmp.path().string()) + QLatin1Char('/'));
    FakeControl control;
    platform::setServiceControl(&control);
    ServiceStoppedCount = 0;
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(IsDiscoveryServiceRunning());
    EXPECT_EQ(ServiceStoppedCount, 6);
    control.running = true;
    EXPECT_TRUE(IsDiscoveryServiceRunning());
    EXPECT_EQ(ServiceStoppedCount, 0);
    EXPECT_TRUE(ControlDiscoveryService(true));
    EXPECT_EQ(control.requests, std::vector<bool> { true });
    platform::setServiceControl(nullptr);
    logFile().close();

    const auto lines = dbtest::lines(testsupport::readFile(tmp.path() / "quorvel.log"));
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.substr(24), "Sondrik is stopped");
}

TEST(DiscoveryService, WithoutItsControlTheServiceNeverRuns)
{
    EXPECT_FALSE(platform::serviceControl().isRunning());
    EXPECT_FALSE(ControlDiscoveryService(true));
}
