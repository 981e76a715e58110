#pragma once

#include "setup/AnalyzerFiles.h"
#include "setup/SetupOptions.h"

#include <QString>

#include <optional>
#include <sys/types.h>
#include <vector>

// quorvel-setup: the one step with which the administrator of an installed site sets it up
// (docs/administrator.md, "Install on a workstation"; quorvel-setup(8)).
namespace quorvel::setup {

// The group of the department's desktop users, who share the data folder.
inline constexpr const char* kSiteGroup = "quorvel";

// What the setup needs of the system, one call each, so that its steps can be run in a
// test against folders of the test's own.
class SetupSystem {
public:
    virtual ~SetupSystem() = default;
    [[nodiscard]] virtual bool runsAsRoot() const = 0;
    // The id of the group `name`; nothing when there is no such group.
    [[nodiscard]] virtual std::optional<gid_t> groupId(const char* name) const = 0;
    // The devices SANE lists (without the network); throws std::runtime_error when SANE
    // cannot list them.
    [[nodiscard]] virtual std::vector<ListedScanner> saneDevices() const = 0;
    // What a device takes; throws std::runtime_error when SANE cannot open it.
    [[nodiscard]] virtual DeviceFacts deviceFacts(const std::string& device) const = 0;
    // SANE's configuration file of backends, as the scanner's users' programs read it.
    [[nodiscard]] virtual QString saneDllConf() const = 0;
    // A line typed on the terminal without echo, after `prompt`; nothing when there is no
    // terminal.
    [[nodiscard]] virtual std::optional<QString> readSecret(const QString& prompt) = 0;
    // One line of standard input; nothing at its end.
    [[nodiscard]] virtual std::optional<QString> readInputLine() = 0;
    virtual void say(const QString& line) = 0; // standard output
    virtual void complain(const QString& line) = 0; // standard error
};

// The system's own: the effective user, /etc/group, SANE, /dev/tty, the standard channels.
class SystemSetup : public SetupSystem {
public:
    [[nodiscard]] bool runsAsRoot() const override;
    [[nodiscard]] std::optional<gid_t> groupId(const char* name) const override;
    [[nodiscard]] std::vector<ListedScanner> saneDevices() const override;
    [[nodiscard]] DeviceFacts deviceFacts(const std::string& device) const override;
    [[nodiscard]] QString saneDllConf() const override;
    [[nodiscard]] std::optional<QString> readSecret(const QString& prompt) override;
    [[nodiscard]] std::optional<QString> readInputLine() override;
    void say(const QString& line) override;
    void complain(const QString& line) override;
};

// The exit codes.
inline constexpr int kSetupDone = 0;
inline constexpr int kSetupRefused = 1; // nothing, or only the database and account, was changed
inline constexpr int kSetupUsage = 2;

// Sets up the site of the program folder `appDir` (the analyzer's files in main/bin, the
// installation settings beside the programs, the data folder of those settings) as
// `request` asks. Everything the analyzer's files need is checked before anything is
// written: a missing or faulty models file, a scanner SANE cannot see, or a password the
// station's rules refuse changes nothing of the analyzer.
[[nodiscard]] int RunSetup(const SetupRequest& request, const QString& appDir, SetupSystem& system);

} // namespace quorvel::setup
