#include "UiTestSupport.h"

#include "data/datamodule.h"
#include "ui/common/Application.h"

#include <filesystem>
#include <functional>

namespace uitest {

QApplication& app()
{
    static int argc = 1;
    static char name[] = "station_ui_tests";
    static char* argv[] = { name, nullptr };
    static QApplication* instance = new quorvel::ui::TQuorvelApplication(argc, argv);
    return *instance;
}

int ScriptedDialogs::message(
    QWidget* /*parent*/, quorvel::ui::MsgIcon icon, const QString& caption, const QString& text, int buttons)
{
    using namespace quorvel::ui;
    // Every box the tests meet is also a check that no lock is held under it.
    EXPECT_FALSE(StationLockHeldHere()) << "a box shown under a lock: " << text.toStdString();
    boxes.push_back({ icon, caption, text, buttons });
    if (whileShown)
        whileShown(boxes.back());
    if (!answers.empty()) {
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    return (buttons & MsgOk) ? MsgOk : (buttons & MsgYes) ? MsgYes : MsgOk;
}

QString ScriptedDialogs::saveFileName(QWidget* /*parent*/, const quorvel::ui::SaveFileRequest& request)
{
    EXPECT_FALSE(quorvel::ui::StationLockHeldHere()) << "a file dialog under a lock";
    fileRequests.push_back(request);
    if (files.empty())
        return {};
    QString file = files.front();
    files.pop_front();
    return file;
}

QString ScriptedDialogs::chooseFolder(QWidget* /*parent*/, const QString& title)
{
    folderTitles.push_back(title);
    if (folders.empty())
        return {};
    QString folder = folders.front();
    folders.pop_front();
    return folder;
}

void ScriptedDialogs::showException(QWidget* /*parent*/, const QString& text)
{
    EXPECT_FALSE(quorvel::ui::StationLockHeldHere()) << "an error display under a lock: " << text.toStdString();
    exceptions.push_back(text);
}

namespace {

// A database made once per test program (its creation and upgrade take seconds), copied
// into each test's data folder.
const std::filesystem::path& templateDatabase(dbtest::DataModuleFixture& fixture,
    const std::function<std::unique_ptr<quorvel::TDataModule1>()>& open, const std::filesystem::path& made)
{
    static testsupport::TempDir folder;
    static const std::filesystem::path file = [&] {
        open().reset();
        const auto target = folder.path() / "quorvelp.db";
        std::filesystem::copy_file(made, target);
        return target;
    }();
    (void)fixture;
    return file;
}

} // namespace

void WindowFixture::SetUp()
{
    (void)app();
    quorvel::ui::setDialogs(&m_dialogs);
    quorvel::platform::setWindowAnimator(&m_animator);
}

void WindowFixture::TearDown()
{
    quorvel::platform::setWindowAnimator(nullptr);
    quorvel::ui::setDialogs(nullptr);
}

void UiFixture::SetUp()
{
    (void)app();
    DataModuleFixture::SetUp();
    m_noDiscovery.applyToInstallation();
    const auto& source = templateDatabase(
        *this, [this] { return openModule(); }, databasePath());
    if (!std::filesystem::exists(databasePath()))
        std::filesystem::copy_file(source, databasePath());
    m_module = openModule();
    quorvel::DataModule1 = m_module.get();
    m_accounts = std::make_unique<quorvel::TUserAccounts>(*m_module);
    quorvel::ui::setDialogs(&m_dialogs);
    quorvel::platform::setWindowAnimator(&m_animator);
}

void UiFixture::TearDown()
{
    quorvel::platform::setWindowAnimator(nullptr);
    quorvel::ui::setDialogs(nullptr);
    m_accounts.reset();
    quorvel::DataModule1 = nullptr;
    m_module.reset();
    DataModuleFixture::TearDown();
}

std::string str(const QString& text)
{
    return text.toStdString();
}

} // namespace uitest
