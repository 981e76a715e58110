/*
 * Passes JSON to a Python script and returns the JSON it prints, with the script's error output in
 * the failure message.
 */
#include "OracleSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace oracle {

Pexandro::pyjson::Json python(const std::string& script, const Pexandro::pyjson::Json& input)
{
    const auto result = testsupport::runPython(script, {}, Pexandro::pyjson::dumps(input));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // EXPECT_EQ does not leave the function, so this keeps a failed script's output away from
    // loads.
    if (result.exitCode != 0)
        return nullptr;
    return Pexandro::pyjson::loads(result.out);
}

} // namespace oracle
