#pragma once

#include <optional>
#include <span>
#include <string>

// The analyzer's command line: one option, -O, with one optional value (the output
// folder). Parsed by the rules of Python's argparse for a parser named "Pexandro" with
// the standard help option and
//   add_argument("-O", nargs="?", default="DEFAULT", help="Set an output path.")
// so the station and the developer scripts see the same answers as before:
//   -O x, -Ox, -O=x     the value x
//   -O                  no value (the run cannot go on without one)
//   (no -O)             "DEFAULT"
//   -O -5, -O "-a b"    values that look like negative numbers or hold a blank
//                       are values, other words starting with "-" are options
//   -h, --help, --he    the help text (wins even over unknown arguments)
//   anything else       the usage error "unrecognized arguments: ..."
namespace Pexandro::cli {

inline constexpr const char* kProgramName = "Pexandro";
inline constexpr const char* kDefaultOutput = "DEFAULT";

struct CommandLine {
    enum class Outcome {
        Run, // parsed: `output` holds the -O value
        Help, // `message` is the help text for standard output, exit status 0
        Error, // `message` is the usage error for standard error, exit status 2
    };
    Outcome outcome = Outcome::Run;
    // -O's value; no value when -O was given without one.
    std::optional<std::string> output = std::string(kDefaultOutput);
    std::string message;
    int exitStatus = 0;
};

// Parses the arguments after the program name.
[[nodiscard]] CommandLine parseCommandLine(std::span<const std::string> args);

// "usage: Pexandro [-h] [-O [O]]\n"
[[nodiscard]] std::string usageText();
[[nodiscard]] std::string helpText();

} // namespace Pexandro::cli
