#pragma once

#include "DbTestSupport.h"
#include "DeviceTestSupport.h"
#include "data/accounts/Users.h"
#include "platform/gui/WindowAnimation.h"
#include "ui/common/Dialogs.h"

#include <QApplication>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

namespace uitest {

// The application object of the test program (offscreen platform).
QApplication& app();

// Answers every box and file dialog without showing it, and remembers what was asked.
class ScriptedDialogs final : public quorvel::ui::Dialogs {
public:
    struct Box {
        quorvel::ui::MsgIcon icon;
        QString caption;
        QString text; // line breaks as carriage returns
        int buttons;
    };
    int message(
        QWidget* parent, quorvel::ui::MsgIcon icon, const QString& caption, const QString& text, int buttons) override;
    QString saveFileName(QWidget* parent, const quorvel::ui::SaveFileRequest& request) override;
    void showException(QWidget* parent, const QString& text) override;
    QString chooseFolder(QWidget* parent, const QString& title) override;

    std::deque<int> answers; // taken in order; without one the first offered of OK, Yes
    // Runs while a box is "up", before it is answered: what the station does meanwhile.
    std::function<void(const Box&)> whileShown;
    std::deque<QString> files; // answers of the file dialogs; without one: cancelled
    std::vector<Box> boxes;
    std::vector<quorvel::ui::SaveFileRequest> fileRequests;
    std::vector<QString> exceptions;
    std::deque<QString> folders; // answers of the folder dialogs; without one: cancelled
    std::vector<QString> folderTitles;
};

// Runs every animation at once and writes down each request.
class RecordingAnimator final : public quorvel::platform::WindowAnimator {
public:
    struct Call {
        QWidget* window;
        int durationMs;
        quint32 flags;
    };
    void animate(QWidget* window, int durationMs, quint32 flags, std::function<void()> done) override
    {
        calls.push_back({ window, durationMs, flags });
        if (done)
            done();
    }
    std::vector<Call> calls;
};

// The test's dialogs and animator, for windows that need no database.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ScriptedDialogs m_dialogs;
    RecordingAnimator m_animator;
};

// A fresh database, the test's dialogs and animator, and DataModule1 pointing at the
// module; accounts on it.
class UiFixture : public dbtest::DataModuleFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<quorvel::TDataModule1> m_module;
    std::unique_ptr<quorvel::TUserAccounts> m_accounts;
    ScriptedDialogs m_dialogs;
    RecordingAnimator m_animator;
    // A main window's watch asks for the discovery service: none answers it.
    devicetest::NoDiscoveryService m_noDiscovery;
};

std::string str(const QString& text);

} // namespace uitest
