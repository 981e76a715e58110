/*
 * Produces the files of an analyzer run without running the analyzer. Text from resultDocument
 * goes through RunFiles::result, which has a Python script encrypt it and passes the Base64 text
 * to resultRaw; a test can also call resultRaw directly to store content as it stands. The writers
 * for status, picture and result each create the results folder first, so a test may call them in
 * any order or leave some out.
 */
#include "ChemicalTestSupport.h"

#include <QBuffer>

#include <stdexcept>

namespace chemtest {

std::string encryptWithCryptodome(const std::string& plain, const std::string& key)
{
    // The key travels as an argument and the plain text on standard input. The IV is random, so
    // equal inputs give different outputs. CFB with 8-bit segments needs no padding: 5 plain bytes
    // become 16 + 5 = 21 bytes before Base64.
    const std::string script = R"(
import base64, os, sys
from Cryptodome.Cipher import AES
key = sys.argv[1].encode('ascii')
data = sys.stdin.buffer.read()
iv = os.urandom(16)
cipher = AES.new(key, AES.MODE_CFB, iv=iv, segment_size=8)
sys.stdout.write(base64.b64encode(iv + cipher.encrypt(data)).decode('ascii'))
)";
    const testsupport::CommandResult r = testsupport::runPython(script, { key }, plain);
    if (r.exitCode != 0)
        throw std::runtime_error("Cryptodome failed: " + r.err);
    return r.out;
}

std::string resultDocument(const std::vector<Indicator>& indicators, const std::string& serial, bool withSerial)
{
    std::string body;
    for (std::size_t i = 0; i < indicators.size(); ++i) {
        const Indicator& ind = indicators[i];
        std::string data;
        // The pair ("01", "0847") becomes <AI01 name="X">0847</AI01>. Texts go in unescaped, so
        // markup in them becomes part of the document.
        for (const auto& [ai, text] : ind.ai)
            data += "<AI" + ai + " name=\"X\">" + text + "</AI" + ai + ">";
        std::string content = "<Datamatrix>" + data + "</Datamatrix>";
        content += "<Resultado><RES name=\"RESULT\">" + ind.result + "</RES></Resultado>";
        content += "<Imagen><IMG name=\"IMAGE NAME\">IndicadorQuimico_" + std::to_string(i) + ".jpg</IMG></Imagen>";
        if (ind.withErrorCode)
            content += "<ErrorCode><ERR name=\"ERROR CODE\">" + ind.errorCode + "</ERR></ErrorCode>";
        // Repeated for each indicator, so an empty list gives no serial even when withSerial is
        // true.
        if (withSerial)
            body += "<Pexandro_sn>" + serial + "</Pexandro_sn>";
        body += "<IndicadorQuimico name=\"WASH-A_" + std::to_string(i) + "\">" + content + "</IndicadorQuimico>";
    }
    return "<?xml version='1.0' encoding='utf-8'?>\n<Data>" + body + "</Data>";
}

QByteArray jpeg(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG"))
        throw std::runtime_error("cannot write a JPEG picture");
    return bytes;
}

void RunFiles::status(const std::string& content) const
{
    fs::create_directories(results());
    testsupport::writeFile(results() / "Scanner_process.txt", content);
}

void RunFiles::image(int width, int height) const
{
    fs::create_directories(results());
    const QByteArray bytes = jpeg(width, height);
    // Index 0 matches the picture name resultDocument gives its first indicator.
    testsupport::writeFile(results() / "IndicadorQuimico_0.jpg", bytes.toStdString());
}

void RunFiles::result(const std::string& document, const std::string& key) const
{
    resultRaw(encryptWithCryptodome(document, key));
}

void RunFiles::resultRaw(const std::string& content) const
{
    fs::create_directories(results());
    testsupport::writeFile(results() / "IndicadoresQuimicos.dat", content);
}

std::vector<std::string> logLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l);
    return out;
}

} // namespace chemtest
