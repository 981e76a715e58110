#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel::setup {

// What the site's administrator asks the setup for (quorvel-setup(8)).
struct SetupRequest {
    QString modelsFile; // --models FILE: the indicator models that came with the indicators
    bool demoModels = false; // --demo-models: the demonstration washer model instead
    QString cardsFile; // --cards FILE: the indicator cards (none: no card)
    QString scanner; // --scanner DEVICE: a SANE device name; none: the one SANE lists
    QList<QPair<QString, QString>> deviceOptions; // --device-option NAME=VALUE, in order
    bool passwordFromStdin = false; // --password-stdin: one line, for scripts
    bool resetAdministrator = false; // --reset-admin: a new password for an existing one
    bool accountOnly = false; // --account-only: the database and the administrator alone
    bool help = false;
};

struct ParsedSetupArguments {
    std::optional<SetupRequest> request;
    QString error; // why the arguments were refused, when there is no request
};

// The command line without the program's name.
[[nodiscard]] ParsedSetupArguments ParseSetupArguments(const QStringList& arguments);
[[nodiscard]] QString SetupUsage();

} // namespace quorvel::setup
