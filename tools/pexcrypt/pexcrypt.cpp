// Encrypts and decrypts files in the analyzer's encrypted-file form.
//
//   pexcrypt encrypt [--text] [--key KEY] <plain-file> <encrypted-file>
//   pexcrypt decrypt [--text] [--key KEY] <encrypted-file> <plain-file>
//
// JSON form by default: "encrypt" stores the plain file as a JSON text value (the
// form of config.ini and scanner.ini) unless --json-value is given, in which case
// the plain file must itself hold JSON text (the form of the settings files).
// Without --key the installation's analyzer key is used.
#include "Pexandro/crypt/cipherkit.h"
#include "installation/Installation.h"

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: pexcrypt encrypt|decrypt [--text | --json-value] [--key KEY] <input> <output>\n";
    return 2;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw Pexandro::crypt::CryptError("cannot write " + path);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace Pexandro;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    const std::string command = args[0];
    bool text = false;
    bool jsonValue = false;
    std::string key = quorvel::installation().analyzerResultKey();
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--text")
            text = true;
        else if (args[i] == "--json-value")
            jsonValue = true;
        else if (args[i] == "--key" && i + 1 < args.size())
            key = args[++i];
        else if (!args[i].empty() && args[i][0] == '-')
            return usage();
        else
            files.push_back(args[i]);
    }
    if (files.size() != 2 || (text && jsonValue))
        return usage();

    try {
        crypt::Crypt crypt(key);
        if (command == "encrypt") {
            if (jsonValue) {
                crypt._cryptAES(pyjson::loads(crypt::readTextFile(files[0])), true);
            } else {
                crypt.loadDecrypted(files[0], !text);
            }
            crypt.saveCrypted(files[1]);
        } else if (command == "decrypt") {
            crypt.loadCrypted(files[0], key, !text);
            const auto& plain = crypt.getDecrypted();
            std::string out;
            if (plain.kind == crypt::Decrypted::Kind::Bytes)
                out = plain.data;
            else if (plain.kind == crypt::Decrypted::Kind::Json)
                out = plain.json.is_string() ? plain.json.get<std::string>() : pyjson::dumps(plain.json);
            writeBytes(files[1], out);
        } else {
            return usage();
        }
    } catch (const std::exception& e) {
        std::cerr << "pexcrypt: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
