/*
 * Turns the arguments into a request to run, to print help or to print a usage error, without
 * printing or exiting itself. Parsing takes two passes: classify() labels each argument by its own
 * text, then the loop in parseCommandLine() consumes them by label, so that -O can look at the
 * next argument's label before taking it as its value. Whatever no option consumes is collected
 * and reported only after the loop, which lets a later -h still win.
 */
#include "Pexandro/main_module/CommandLine.h"

#include "Pexandro/main_module/PyFormat.h"

#include <regex>
#include <vector>

namespace Pexandro::cli {

namespace {

enum class Action { None, Help, Output };

// How argparse sees one argument before consuming any.
struct Classified {
    // Separator is kept apart from Argument so that -O does not take "--" as its value: in "-O --
    // x" the -O stays without one.
    enum class Kind { Argument, Option, Separator };
    Kind kind = Kind::Argument;
    Action action = Action::None; // for an option: the one it names, None when unknown
    std::string optionString;
    // Text attached to the option: "x" for -Ox and -O=x, present but empty for "-O=", absent for a
    // bare -O.
    std::optional<std::string> explicitArg;
};

Action actionOf(const std::string& optionString)
{
    if (optionString == "-h" || optionString == "--help")
        return Action::Help;
    if (optionString == "-O")
        return Action::Output;
    return Action::None;
}

bool looksLikeNegativeNumber(const std::string& s)
{
    // Accepts -5, -.5 and -1.5 but not "-5." or -1e3, which stay unknown options. Static, so the
    // pattern is compiled once.
    static const std::regex pattern(R"(^-\d+$|^-\d*\.\d+$)");
    return std::regex_match(s, pattern);
}

Classified classify(const std::string& s)
{
    using Kind = Classified::Kind;
    if (s.empty() || s[0] != '-')
        return {};
    if (const Action a = actionOf(s); a != Action::None)
        return { Kind::Option, a, s, std::nullopt };
    // A lone "-" is a plain argument; below this line s[1] exists.
    if (s.size() == 1)
        return {};
    // The whole name before the first = must match: "-O=x" gives "x", while "-Ox=y" fails here and
    // reaches the attached form below with the value "x=y".
    if (const auto eq = s.find('='); eq != std::string::npos) {
        const std::string name = s.substr(0, eq);
        if (const Action a = actionOf(name); a != Action::None)
            return { Kind::Option, a, name, s.substr(eq + 1) };
    }
    if (s[1] == '-') {
        // Long options may be abbreviated; --help is the only one.
        const auto eq = s.find('=');
        const std::string prefix = s.substr(0, eq);
        if (std::string("--help").starts_with(prefix)) {
            std::optional<std::string> explicitArg;
            if (eq != std::string::npos)
                explicitArg = s.substr(eq + 1);
            return { Kind::Option, Action::Help, "--help", explicitArg };
        }
    } else {
        // A short option with its value (or further short options) attached.
        const std::string shortPrefix = s.substr(0, 2);
        if (const Action a = actionOf(shortPrefix); a != Action::None)
            return { Kind::Option, a, shortPrefix, s.substr(2) };
    }
    // Tested after the known options, so "-O b" passed as one argument is -O with the value " b".
    if (looksLikeNegativeNumber(s) || s.find(' ') != std::string::npos)
        return {};
    return { Kind::Option, Action::None, s, std::nullopt };
}

CommandLine usageError(const std::string& message)
{
    CommandLine result;
    result.outcome = CommandLine::Outcome::Error;
    result.message = usageText() + kProgramName + ": error: " + message + "\n";
    result.exitStatus = 2;
    return result;
}

} // namespace

std::string usageText()
{
    return std::string("usage: ") + kProgramName + " [-h] [-O [O]]\n";
}

std::string helpText()
{
    return usageText()
        + "\n"
          "options:\n"
          "  -h, --help  show this help message and exit\n"
          "  -O [O]      Set an output path.\n";
}

CommandLine parseCommandLine(std::span<const std::string> args)
{
    using Kind = Classified::Kind;
    std::vector<Classified> classes;
    bool afterSeparator = false;
    for (const std::string& arg : args) {
        // After the first "--" everything is a plain argument, even "-h" or a second "--".
        if (afterSeparator) {
            classes.push_back({});
        } else if (arg == "--") {
            classes.push_back({ Kind::Separator, Action::None, {}, std::nullopt });
            afterSeparator = true;
        } else {
            classes.push_back(classify(arg));
        }
    }

    CommandLine result;
    std::vector<std::string> extras;
    std::size_t i = 0;
    while (i < args.size()) {
        const Classified& c = classes[i];
        if (c.kind != Kind::Option || c.action == Action::None) {
            // Arguments, the separator and unknown options are all left over.
            extras.push_back(args[i]);
            ++i;
            continue;
        }
        // Options attached to one another ("-hO") are taken together, in order.
        struct Taken {
            Action action;
            std::optional<std::string> value;
        };
        std::vector<Taken> taken;
        Action action = c.action;
        std::string optionString = c.optionString;
        std::optional<std::string> explicitArg = c.explicitArg;
        // Index of the first argument left unread; one further when -O takes the next argument.
        std::size_t stop = i + 1;
        while (true) {
            if (explicitArg) {
                if (action == Action::Output) {
                    taken.push_back({ action, explicitArg });
                    break;
                }
                // Short options alone can have others attached. "-hO" records help, then goes
                // round again as "-O" with nothing attached; "-hx" ends in an error because -x is
                // unknown. "--help=x" and "-h=" skip this block and reach the error below it.
                if (optionString[1] != '-' && !explicitArg->empty()) {
                    taken.push_back({ action, std::nullopt });
                    const std::string next = std::string("-") + (*explicitArg)[0];
                    const Action nextAction = actionOf(next);
                    if (nextAction == Action::None)
                        return usageError(
                            "argument -h/--help: ignored explicit argument " + pyformat::repr(*explicitArg));
                    action = nextAction;
                    optionString = next;
                    explicitArg = explicitArg->size() > 1 ? std::optional(explicitArg->substr(1)) : std::nullopt;
                    continue;
                }
                return usageError("argument -h/--help: ignored explicit argument " + pyformat::repr(*explicitArg));
            }
            if (action == Action::Output) {
                if (i + 1 < args.size() && classes[i + 1].kind == Kind::Argument) {
                    taken.push_back({ action, args[i + 1] });
                    stop = i + 2;
                } else {
                    taken.push_back({ action, std::nullopt });
                }
            } else {
                taken.push_back({ action, std::nullopt });
            }
            break;
        }
        for (const Taken& t : taken) {
            // Returning here drops the unknown arguments gathered so far. A faulty "-hx" placed
            // earlier has already returned its error.
            if (t.action == Action::Help) {
                CommandLine help;
                help.outcome = CommandLine::Outcome::Help;
                help.message = helpText();
                return help;
            }
            // A repeated -O overwrites the earlier value, and a bare -O replaces the preset
            // "DEFAULT" with no value.
            result.output = t.value;
        }
        i = stop;
    }
    if (!extras.empty()) {
        std::string joined = extras.front();
        for (std::size_t k = 1; k < extras.size(); ++k)
            joined += " " + extras[k];
        return usageError("unrecognized arguments: " + joined);
    }
    return result;
}

} // namespace Pexandro::cli
