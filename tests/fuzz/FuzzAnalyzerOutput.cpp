// Any bytes as what the analyzer leaves for the station: the status file, the result
// file (as it stands, or the bytes as its plain document encrypted with the key) and the
// picture. The reading never throws, changes no file, shows at most one message, and
// loads a reading only with a result, its banner and a picture.
//
// Input: one byte of flags, the status text up to the first NUL, then the result.
//   flag 1: the result is a plain document, encrypted here with the key
//   flag 2: the picture is a real JPEG (otherwise a few bytes that are none)
//   flag 4: there is no status file;  flag 8: there is no result file
#include "chemical/AnalyzerOutput.h"

#include "Pexandro/crypt/cipherkit.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace quorvel::chemical;

const QByteArray kKey = QByteArrayLiteral("Fz7Qa2Lm9Xc4Vb1N");

class CountingPrompts final : public ReadingPrompts {
public:
    void showMessage(const QString&) override { ++shown; }
    void showErrorDialog(const QString& caption, const QString&) override
    {
        ++shown;
        if (!caption.startsWith(QLatin1String("Error")))
            std::abort();
    }
    int shown = 0;
};

QString dataDir()
{
    static const QString dir = [] {
        const QString d = QDir::tempPath() + QStringLiteral("/fuzz_analyzer_output_")
            + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('/');
        QDir().mkpath(d + QStringLiteral("reading_results"));
        return d;
    }();
    return dir;
}

const QByteArray& realJpeg()
{
    static const QByteArray bytes = [] {
        QImage image(24, 16, QImage::Format_RGB32);
        image.fill(QColor(200, 40, 200));
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "JPG"))
            std::abort(); // the JPEG plugin must be there, or no reading ever loads
        return out;
    }();
    return bytes;
}

void put(const char* name, const std::optional<QByteArray>& content)
{
    const QString file = dataDir() + QString::fromLatin1(name);
    QFile::remove(file);
    if (!content)
        return;
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(*content) != content->size())
        std::abort();
}

std::optional<QByteArray> contentOf(const char* name)
{
    QFile f(dataDir() + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

void checkTree(const XmlNode& node, int depth)
{
    if (depth > 256)
        std::abort();
    for (const auto& child : node.children) {
        if (child->parent != &node)
            std::abort();
        if (child->kind == XmlNode::Kind::Text && !child->children.empty())
            std::abort();
        checkTree(*child, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    (void)realJpeg();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int flags = data[0];
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const qsizetype nul = rest.indexOf('\0');
    const QByteArray status = nul < 0 ? rest : rest.left(nul);
    const QByteArray body = nul < 0 ? QByteArray() : rest.mid(nul + 1);

    // The pieces on their own first: none may fail other than as documented.
    if (const std::optional<QByteArray> decoded = DecodeBase64Strict(body)) {
        qsizetype letters = body.size();
        while (letters > 0 && body.at(letters - 1) == '=')
            --letters;
        if (decoded->size() != letters * 3 / 4)
            std::abort();
    }
    try {
        checkTree(*ParseXml(body), 0);
    } catch (const AnalyzerFileError&) {
    }
    if (const std::optional<QString> line = FirstLine(status)) {
        if (line->contains(QLatin1Char('\n')) || line->contains(QLatin1Char('\r')))
            std::abort();
        if (const std::optional<int> code = ParseDecimal(*line))
            (void)StatusMessage(*code, *line);
    }

    // Then the whole reading, as the window does it.
    QByteArray result = body;
    if (flags & 1) {
        const std::string iv(16, '\x5a');
        const std::string cipher = Pexandro::crypt::aesCfb8(
            kKey.toStdString(), iv, std::string(body.constData(), static_cast<std::size_t>(body.size())), true);
        result = QByteArray::fromStdString(Pexandro::crypt::base64Encode(iv + cipher));
    }
    std::map<const char*, std::optional<QByteArray>> files = {
        { kStatusFile, (flags & 4) ? std::nullopt : std::optional<QByteArray>(status) },
        { kImageFile, (flags & 2) ? realJpeg() : QByteArray("no picture") },
        { kResultFile, (flags & 8) ? std::nullopt : std::optional<QByteArray>(result) },
    };
    for (const auto& [name, content] : files)
        put(name, content);

    CountingPrompts prompts;
    ReadingOutcome out;
    try {
        out = ReadAnalyzerOutput(dataDir(), kKey, prompts);
    } catch (...) {
        std::abort(); // the reading never throws
    }
    if (prompts.shown > 1)
        std::abort();
    if (out.readingLoaded) {
        if (out.automaticResult != 0 && out.automaticResult != 1)
            std::abort();
        if (!out.bannerVisible || out.image.isNull() || !out.startTimer)
            std::abort();
    } else if (out.automaticResult == -1 && out.bannerVisible) {
        std::abort();
    }
    if (out.fields.datesVisible
        && (!out.fields.production.isValid() || !out.fields.expiration.isValid() || out.fields.production.year() < 2000
            || out.fields.expiration.year() > 2099))
        std::abort();
    for (const auto& [name, content] : files)
        if (contentOf(name) != content)
            std::abort(); // reading changes no file
    return 0;
}
