/*
 * Turns the command line of quorvel-setup into a request, or into one message saying why it was
 * refused. The arguments are read from left to right and the first bad one ends the work; the
 * rules about combinations come after the loop, when the order of the options no longer matters.
 * Nothing is opened or looked up here: whether a file, a device or a device option exists is left
 * to the caller.
 */
#include "setup/SetupOptions.h"

namespace quorvel::setup {

QString SetupUsage()
{
    return QStringLiteral("usage: quorvel-setup (--models FILE | --demo-models) [--cards FILE] [--scanner DEVICE]\n"
                          "                     [--device-option NAME=VALUE]... [--password-stdin] [--reset-admin]\n"
                          "       quorvel-setup --account-only [--password-stdin] [--reset-admin]\n"
                          "Sets up the station of this workstation, once, as root: the database and its administrator\n"
                          "account (user admin), and the analyzer's files in /etc/quorvel/analyzer for the scanner\n"
                          "that SANE lists. Safe to run again. See quorvel-setup(8).\n");
}

ParsedSetupArguments ParseSetupArguments(const QStringList& arguments)
{
    SetupRequest request;
    const auto refuse = [](const QString& why) { return ParsedSetupArguments { std::nullopt, why }; };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // Options with a value take it as the next argument or after "=".
        QString name = a;
        std::optional<QString> inlineValue;
        // The cut is at the first "=", and the rest may hold more: "--device-option=mode=Color"
        // gives the name "--device-option" and the value "mode=Color".
        if (a.startsWith(QLatin1String("--")) && a.contains(QLatin1Char('='))) {
            name = a.section(QLatin1Char('='), 0, 0);
            inlineValue = a.section(QLatin1Char('='), 1);
        }
        const auto value = [&]() -> std::optional<QString> {
            if (inlineValue)
                return inlineValue;
            // This moves the loop's index past the value, so the lambda may run once per option; a
            // second call would swallow the next argument.
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };
        const bool takesValue = name == QLatin1String("--models") || name == QLatin1String("--cards")
            || name == QLatin1String("--scanner") || name == QLatin1String("--device-option");
        if (!takesValue && inlineValue)
            return refuse(QStringLiteral("the option %1 takes no value").arg(name));
        if (takesValue) {
            const std::optional<QString> v = value();
            // Catches both a missing argument at the end of the line and an empty one, as in
            // "--models=".
            if (!v || v->isEmpty())
                return refuse(QStringLiteral("the option %1 needs a value").arg(name));
            // A repeated file or scanner option replaces the earlier value, while device options
            // accumulate in order.
            if (name == QLatin1String("--models"))
                request.modelsFile = *v;
            else if (name == QLatin1String("--cards"))
                request.cardsFile = *v;
            else if (name == QLatin1String("--scanner"))
                request.scanner = *v;
            else {
                const qsizetype eq = v->indexOf(QLatin1Char('='));
                // A name must stand before the "=": "mode=Color" splits at 4 into "mode" and
                // "Color", while "=Color" (0) and "mode" (-1) are refused. "mode=" passes with an
                // empty value.
                if (eq <= 0)
                    return refuse(QStringLiteral("--device-option takes NAME=VALUE, not \"%1\"").arg(*v));
                request.deviceOptions.append({ v->left(eq).trimmed(), v->mid(eq + 1).trimmed() });
            }
        } else if (name == QLatin1String("--demo-models")) {
            request.demoModels = true;
        } else if (name == QLatin1String("--password-stdin")) {
            request.passwordFromStdin = true;
        } else if (name == QLatin1String("--reset-admin")) {
            request.resetAdministrator = true;
        } else if (name == QLatin1String("--account-only")) {
            request.accountOnly = true;
        } else if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            request.help = true;
        } else {
            return refuse(QStringLiteral("unknown argument %1").arg(a));
        }
    }
    // Help skips the rules below, so "--help" works without a models option, but an unknown
    // argument beside it has already been refused.
    if (request.help)
        return { request, {} };
    const bool analyzerAsked = !request.modelsFile.isEmpty() || request.demoModels || !request.cardsFile.isEmpty()
        || !request.scanner.isEmpty() || !request.deviceOptions.isEmpty();
    if (request.accountOnly && analyzerAsked)
        return refuse(
            QStringLiteral("--account-only sets up no scanner and no models: leave out the analyzer's options"));
    if (!request.modelsFile.isEmpty() && request.demoModels)
        return refuse(QStringLiteral("give either --models or --demo-models, not both"));
    // Cards or a scanner without models end here too, since --account-only is the one way to do
    // without models.
    if (!request.accountOnly && request.modelsFile.isEmpty() && !request.demoModels)
        return refuse(QStringLiteral(
            "no indicator models: name the models file that came with the site's indicators with --models FILE "
            "(or --demo-models for the demonstration model, or --account-only for no readings yet)"));
    return { request, {} };
}

} // namespace quorvel::setup
