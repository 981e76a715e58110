// Stands in for the scanner vendor's scan program. It reads "scanner_d.ini" from
// its own folder, as the vendor's program does, and acts on these keys:
//   OutputFolder=<folder>  writes a 4 x 3 fixture image there as "tmp.bmp"
//   RunLog=<file>          appends one line per run: "args=<n> stale=<yes|no>",
//                          the argument count and whether tmp.bmp was already there
//   ExitCode=<n>           the exit status (0 when absent)
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, std::string> readIni(const std::filesystem::path& file)
{
    std::map<std::string, std::string> values;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

void put16(std::string& out, unsigned v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, unsigned v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// 24-bit BMP, 4 x 3: pixel (x, y) has B = 10 + 40x, G = 20 + 60y, R = 200.
std::string fixtureBmp()
{
    constexpr unsigned width = 4, height = 3, rowBytes = (width * 3 + 3) / 4 * 4;
    std::string pixels;
    for (unsigned row = 0; row < height; ++row) {
        const unsigned y = height - 1 - row; // rows are stored bottom-up
        std::string line;
        for (unsigned x = 0; x < width; ++x) {
            line += static_cast<char>(10 + 40 * x);
            line += static_cast<char>(20 + 60 * y);
            line += static_cast<char>(200);
        }
        line.resize(rowBytes, '\0');
        pixels += line;
    }
    std::string out = "BM";
    put32(out, 54 + static_cast<unsigned>(pixels.size()));
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, width);
    put32(out, height);
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, static_cast<unsigned>(pixels.size()));
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    return out + pixels;
}

} // namespace

int main(int argc, char** /*argv*/)
{
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    auto values = readIni(folder / "scanner_d.ini");
    const std::filesystem::path output = values["OutputFolder"];

    if (!values["RunLog"].empty()) {
        std::ofstream log(values["RunLog"], std::ios::app);
        log << "args=" << argc - 1 << " stale=" << (std::filesystem::exists(output / "tmp.bmp") ? "yes" : "no") << "\n";
    }
    if (!output.empty()) {
        std::ofstream image(output / "tmp.bmp", std::ios::binary);
        image << fixtureBmp();
    }
    return values["ExitCode"].empty() ? 0 : std::stoi(values["ExitCode"]);
}
