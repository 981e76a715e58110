/*
 * Holds parseCommandLine to the behaviour of Python's argparse for a parser whose own option is -O
 * with an optional value. All argument lists go to one Python process as JSON on standard input,
 * and the answers come back in the same order. Each list is then parsed in C++ and its outcome,
 * value, exit status and message are compared with the answer, so the texts depend on the Python
 * that is installed.
 */
#include "Pexandro/main_module/CommandLine.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Pexandro::cli;

namespace {

// Python's argparse with the analyzer's one option, as the oracle: for each argument
// list the -O value, or the exit status with what went to stdout and stderr.
const char* const kArgparse = R"PY(
import argparse, contextlib, io, json, sys
parser = argparse.ArgumentParser(prog="Pexandro")
parser.add_argument("-O", nargs="?", default="DEFAULT", help="Set an output path.")
answers = []
for argv in json.load(sys.stdin):
    out, err = io.StringIO(), io.StringIO()
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            answers.append({"value": parser.parse_args(argv).O})
    except SystemExit as e:
        answers.append({"exit": e.code, "out": out.getvalue(), "err": err.getvalue()})
print(json.dumps(answers))
)PY";

} // namespace

TEST(CommandLine, AnswersAsArgparseDoes)
{
    // The lists cover the states of -O (absent, bare, with a value, repeated), values that look
    // like options, such as -5 or "-a b", the -- separator, and joined or shortened spellings of
    // the help option.
    const std::vector<std::vector<std::string>> cases {
        {},
        { "-O" },
        { "-O", "C:/data/out/" },
        { "-O", "DEFAULT" },
        { "-O", "default" },
        { "-O", "" },
        { "-Oout" },
        { "-O=out" },
        { "-O=" },
        { "-Oh" },
        { "-O", "-5" },
        { "-O", "-.5" },
        { "-O", "-a b" },
        { "-O", "-x" },
        { "-O", "-" },
        { "-O-x" },
        { "-O", "a", "-O", "b" },
        { "-O", "a", "-O" },
        { "-O", "a", "b" },
        { "-O", "--" },
        { "-O", "--", "x" },
        { "--", "-O", "x" },
        { "x" },
        { "-" },
        { "-x" },
        { "--output" },
        { "-x=1" },
        { "---" },
        { "-h" },
        { "--help" },
        { "--he" },
        { "--h" },
        { "-O", "a", "-h" },
        { "-x", "-h" },
        { "-O", "-h" },
        { "--help=yes" },
        { "--he=" },
        { "-h=1" },
        { "-hx" },
        { "-hO" },
        { "-hOout" },
        { "-hh" },
        { "-h'" },
        { "-O", "ä/ß" },
    };
    const testsupport::CommandResult r = testsupport::runPython(kArgparse, {}, nlohmann::json(cases).dump());
    // The script catches argparse's own exits, so a nonzero status here means that the script
    // itself failed.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json answers = nlohmann::json::parse(r.out);
    ASSERT_EQ(answers.size(), cases.size());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(nlohmann::json(cases[i]).dump());
        const CommandLine parsed = parseCommandLine(cases[i]);
        const nlohmann::json& expected = answers[i];
        if (expected.contains("value")) {
            ASSERT_EQ(parsed.outcome, CommandLine::Outcome::Run);
            // null is the answer for a bare -O. The parsed value must then be absent, which
            // differs from the empty string given by an explicit "".
            if (expected["value"].is_null())
                EXPECT_FALSE(parsed.output.has_value());
            else
                EXPECT_EQ(parsed.output, expected["value"].get<std::string>());
            continue;
        }
        // argparse leaves with 0 after printing help and with 2 on a usage error. Help is written
        // to stdout and errors to stderr, so each branch compares the stream that was used.
        const int status = expected["exit"].get<int>();
        EXPECT_EQ(parsed.exitStatus, status);
        if (status == 0) {
            EXPECT_EQ(parsed.outcome, CommandLine::Outcome::Help);
            EXPECT_EQ(parsed.message, expected["out"].get<std::string>());
        } else {
            EXPECT_EQ(parsed.outcome, CommandLine::Outcome::Error);
            EXPECT_EQ(parsed.message, expected["err"].get<std::string>());
        }
    }
}
