// A fuzz target as a plain program: feeds it each file of the folders (or the files)
// named on its command line once, in name order, as libFuzzer would, each input in a
// buffer of its own size. A check of the target that fails aborts, and so fails the run.
// Whatever the target writes into the temporary folder lands in one of its own, removed
// at the end.
//
//   <target>_replay FOLDER|FILE...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Only some targets set themselves up once before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(int argc, char** argv, std::string& error)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path given = argv[i];
        std::error_code ec;
        if (fs::is_directory(given, ec)) {
            std::vector<fs::path> files;
            for (const fs::directory_entry& entry : fs::directory_iterator(given, ec)) {
                if (entry.is_regular_file(ec))
                    files.push_back(entry.path());
            }
            if (ec) {
                error = "cannot read the folder " + given.string() + ": " + ec.message();
                return {};
            }
            if (files.empty()) {
                error = "no seeds in " + given.string();
                return {};
            }
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else if (fs::is_regular_file(given, ec)) {
            inputs.push_back(given);
        } else {
            error = "no such folder or file: " + given.string();
            return {};
        }
    }
    return inputs;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER|FILE...\n", argv[0]);
        return 2;
    }
    std::string error;
    const std::vector<fs::path> inputs = inputsOf(argc, argv, error);
    if (inputs.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    std::error_code ec;
    std::string scratch = (fs::temp_directory_path(ec) / "quorvel-fuzz-replay-XXXXXX").string();
    if (ec || !::mkdtemp(scratch.data())) {
        std::fprintf(stderr, "no temporary folder for the target\n");
        return 1;
    }
    ::setenv("TMPDIR", scratch.c_str(), 1);
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    for (const fs::path& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        const std::vector<char> bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "cannot read %s\n", input.c_str());
            fs::remove_all(scratch, ec);
            return 1;
        }
        // Printed first, so that an input that aborts the target is named.
        std::printf("%s (%zu bytes)\n", input.c_str(), bytes.size());
        std::fflush(stdout);
        const auto data = std::make_unique<std::uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), data.get());
        LLVMFuzzerTestOneInput(data.get(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    fs::remove_all(scratch, ec);
    return 0;
}
