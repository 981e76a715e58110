// Stands in for the scanner vendor's scan program in the run-sequence tests. It
// reads "scanner_d.ini" from its own folder, as the vendor's program does:
//   OutputFolder=<folder>  where the scanned image "tmp.bmp" goes
//   SourceImage=<file>     the picture it "scans" (copied as it is); none: no image
//   RunLog=<file>          receives one line per run
//   MakeFolder=<folder>    a folder it makes, holding one file, after the analyzer has
//                          prepared its folders: what a later write of the run meets
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

int main()
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    std::map<std::string, std::string> values;
    std::ifstream in(folder / "scanner_d.ini", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (const auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (!values["RunLog"].empty())
        std::ofstream(values["RunLog"], std::ios::app) << "scanned into " << values["OutputFolder"] << "\n";
    std::error_code error;
    if (!values["MakeFolder"].empty()) {
        fs::create_directories(values["MakeFolder"], error);
        std::ofstream(fs::path(values["MakeFolder"]) / "inside.txt") << "x";
    }
    if (!values["SourceImage"].empty() && fs::exists(values["SourceImage"]))
        fs::copy_file(values["SourceImage"], fs::path(values["OutputFolder"]) / "tmp.bmp",
            fs::copy_options::overwrite_existing, error);
    return error ? 1 : 0;
}
