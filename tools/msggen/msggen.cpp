// Reads "unit<TAB>identifier<TAB>text<TAB>origin" lines (';' starts a comment line)
// and writes a C++ source that defines quorvel::messageTable().
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string& line, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    if (!line.empty() && line.back() == sep)
        parts.emplace_back();
    return parts;
}

std::string cLiteral(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '?':
            out += "\\?"; // no trigraphs
            break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: quorvel_msggen <table.tsv> <out.cpp>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream body;
    std::set<std::string> seen;
    std::string line;
    int lineNo = 0;
    int count = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';')
            continue;
        const auto f = split(line, '\t');
        if (f.size() != 4 || f[0].empty() || f[1].empty()) {
            std::cerr << argv[1] << ":" << lineNo << ": expected 4 tab-separated columns\n";
            return 1;
        }
        if (!seen.insert(f[0] + "." + f[1]).second) {
            std::cerr << argv[1] << ":" << lineNo << ": duplicate " << f[0] << "." << f[1] << "\n";
            return 1;
        }
        body << "    {" << cLiteral(f[0]) << ", " << cLiteral(f[1]) << ", " << cLiteral(f[2]) << "},\n";
        ++count;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << "// Generated from the message table; do not edit.\n"
        << "#include \"messages/MessageTable.h\"\n\n"
        << "namespace quorvel {\n\nnamespace {\nconstexpr MessageEntry kEntries[] = {\n"
        << body.str() << "};\n} // namespace\n\n"
        << "std::span<const MessageEntry> messageTable()\n{\n    return kEntries;\n}\n\n} // namespace quorvel\n";
    if (!out) {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }
    std::cout << "message table: " << count << " entries\n";
    return 0;
}
