// The sanitizers' reports of the programs a test program of the QUORVEL_SANITIZE build
// starts; the options themselves are in SanitizerOptions.cpp.
//
// The programs a test starts (the analyzer, the scan program, Sondarix, the calibration
// fetcher...) are sanitized too, but what they report goes to their own output, which a
// test seldom reads. So every child gets the same options through the environment, with
// its reports written into a folder of this test program (log_path), and after each test
// a report that appeared there fails that test. The test program itself read its options
// before any of this runs: its own reports still go to its standard error.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
const char* __asan_default_options();
const char* __ubsan_default_options();
const char* __lsan_default_options();
}

namespace {

namespace fs = std::filesystem;

// Options the user gave come after ours, and the report folder after both.
void setChildOptions(const char* name, const std::string& defaults, const std::string& logPath)
{
    std::string value = defaults;
    if (const char* given = std::getenv(name); given && *given)
        value += std::string(":") + given;
    value += ":log_path=" + logPath;
    ::setenv(name, value.c_str(), 1);
}

class ChildReports : public testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const testing::UnitTest&) override
    {
        std::string folder = (fs::temp_directory_path() / "quorvel-child-reports-XXXXXX").string();
        if (!::mkdtemp(folder.data())) {
            std::fprintf(stderr, "sanitizer build: no folder for the reports of child programs\n");
            return;
        }
        m_folder = folder;
        const std::string logPath = (m_folder / "report").string();
        setChildOptions("ASAN_OPTIONS", __asan_default_options(), logPath);
        setChildOptions("UBSAN_OPTIONS", __ubsan_default_options(), logPath);
        setChildOptions("LSAN_OPTIONS", __lsan_default_options(), logPath);
    }

    void OnTestEnd(const testing::TestInfo&) override
    {
        for (const std::string& report : takeReports())
            ADD_FAILURE() << "a program this test started reported:\n" << report;
    }

    void OnTestProgramEnd(const testing::UnitTest&) override
    {
        // A child that ended after the last test: no test to fail, so the program fails.
        const std::vector<std::string> left = takeReports();
        std::error_code ignored;
        if (!m_folder.empty())
            fs::remove_all(m_folder, ignored);
        if (left.empty())
            return;
        for (const std::string& report : left)
            std::fprintf(stderr, "a program started by the tests reported after they ended:\n%s\n", report.c_str());
        std::fflush(stderr);
        std::exit(1);
    }

private:
    // The reports written since the last look; each file is read once and removed.
    std::vector<std::string> takeReports()
    {
        std::vector<std::string> reports;
        std::error_code error;
        if (m_folder.empty() || !fs::is_directory(m_folder, error))
            return reports;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_folder, error)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            in.close();
            fs::remove(entry.path(), error);
            const std::string report = text.str();
            // Only a finding fails a test; a runtime's notes alone do not.
            if (report.find("ERROR: ") != std::string::npos || report.find("runtime error:") != std::string::npos
                || report.find("SUMMARY: ") != std::string::npos)
                reports.push_back(entry.path().filename().string() + ":\n" + report);
            else if (!report.empty())
                std::fprintf(stderr, "%s:\n%s\n", entry.path().filename().string().c_str(), report.c_str());
        }
        return reports;
    }

    fs::path m_folder;
};

// Before main: the listener is in place when the tests start.
[[maybe_unused]] const bool g_childReports = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ChildReports);
    return true;
}();

} // namespace
