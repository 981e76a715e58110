// The sample archiving tool, started by hand in the analyzer folder
// (docs/developer.md, "The analyzer and its tools").
#include "Pexandro/exceptions/exceptions.h"
#include "installation/Installation.h"
#include "tools/sample_vault/SampleVault.h"
#include "tools/support/ToolSettings.h"

#include <exception>
#include <iostream>

namespace {

// The default folders named here are repeated as literals in main() below; a change to one needs
// the same change in the other.
constexpr const char* kSettings
    = "the encrypted settings are read from bin/ in the analyzer folder and the key is the\n"
      "installation setting AnalyzerResultKey (SymbolDecodeBudgetMs bounds each decode); environment:\n"
      "  PEXANDRO_SAMPLE_DIR        the stored scans (default devtools/sample_vault/samples)\n"
      "  PEXANDRO_CALIBRATION_DIR   the calibration files (default devtools/sample_vault/calibration)\n"
      "  PEXANDRO_RESULT_DIR        the archive's folder (default devtools/sample_vault/results)\n"
      "relative paths are taken from the analyzer folder\n";

} // namespace

// Exits with 2 when noArguments refuses the command line, 1 when the run fails and 0 otherwise.
int main(int argc, char** argv)
{
    using namespace Pexandro;
    if (!tools::noArguments(argc, argv, "sample_vault", kSettings))
        return 2;
    // The installation settings (the analyzer key) lie beside the station, one folder up.
    quorvel::setInstallationDefaultFolder(quorvel::applicationDir().parent_path());
    try {
        // The settings folder and both streams keep their defaults, so run() uses the analyzer's
        // folder, standard output and standard error.
        tools::sample_vault::Options options;
        options.secret_key = quorvel::installation().analyzerResultKey();
        options.decode_budget = std::chrono::milliseconds(quorvel::installation().symbolDecodeBudgetMs());
        options.sample_folder = tools::settingPath("PEXANDRO_SAMPLE_DIR", "devtools/sample_vault/samples");
        options.calibration_folder
            = tools::settingPath("PEXANDRO_CALIBRATION_DIR", "devtools/sample_vault/calibration");
        options.result_folder = tools::settingPath("PEXANDRO_RESULT_DIR", "devtools/sample_vault/results");
        // The returned outcome is not looked at: a run in which every code was left out archives
        // nothing and still exits with 0.
        tools::sample_vault::run(options);
    } catch (const TException& event) {
        std::cout << std::flush;
        // This handler stands before the general one because only a TException has a code and a
        // description to print; the general handler could show no more than what().
        std::cerr << "sample_vault: " << event.what() << " (" << event.code() << ") " << event.description() << '\n';
        return 1;
    } catch (const std::exception& error) {
        std::cout << std::flush;
        std::cerr << "sample_vault: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
