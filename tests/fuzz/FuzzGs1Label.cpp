// Any text as a scanned label: parsing never raises or crashes, reports its outcome in
// the status, and fills only what the status allows.
#include "ui/incubation/Gs1Label.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const quorvel::TEAN128 label = quorvel::ui::ParseGs1Label(text);
    switch (label.Status) {
    case quorvel::TEAN128::Parsed:
    case quorvel::TEAN128::NotParsed:
        if (label.GTIN.size() > 14)
            std::abort();
        break;
    case quorvel::TEAN128::TooShort:
    case quorvel::TEAN128::NotALabel:
        if (!label.GTIN.isEmpty() || !label.Lot.isEmpty() || label.hasExpiry())
            std::abort();
        break;
    default:
        std::abort();
    }
    for (const QChar c : label.Lot)
        if (!c.isLetterOrNumber() || c.unicode() > 0x7f)
            std::abort();
    return 0;
}
