#include "ui/incubation/Gs1Label.h"

#include "data/base/DateTimeUtil.h"
#include "data/base/Messages.h"

#include <QDate>

#include <optional>

namespace quorvel::ui {

namespace {

struct GtinRow {
    const char* brand;
    const char* model; // a fixed text, or a message identifier when `modelIsMessage`
    bool modelIsMessage;
    const char* gtins[5]; // unused places stay null
};

// The maker's products: the biological indicators, then the protein pens.
const GtinRow kGtinTable[] = {
    { "Quorvel", "KF48", false, { "02513486058109", "02513486054026" } },
    { "Quorvel", "KF40", false, { "02513486054828", "02513486054002" } },
    { "Quorvel", "KF45", false, { "02513486054460", "02513486054842" } },
    { "Quorvel", "KF367", false, { "02513486050356", "02513486058154" } },
    { "Quorvel", "KF336-0", false, { "02513486052831", "02513486059427" } },
    { "Quorvel", "KF336-5", false, { "02513486058673", "02513486052428" } },
    { "Quorvel", "KF776-8", false, { "02513486059809", "02513486053388" } },
    { "Quorvel", "KF776-0", false,
        { "02513486051827", "02513486051896", "02513486059885", "02513486052787", "02513486056723" } },
    { "Quorvel", "KF773-0", false, { "02513486052633", "02513486059083" } },
    { "Quorvel", "KF777-0", false,
        { "02513486051803", "02513486051889", "02513486052404", "02513486058222", "02513486058734" } },
    { "Quorvel", "KF779-0", false, { "02513486058741", "02513486058710" } },
    { "Quorvel", "KF772", false,
        { "02513486051810", "02513486051858", "02513486054057", "02513486054132", "02513486054897" } },
    { "Quorvel", "KF778", false, { "02513486051063", "02513486051841", "02513486051629", "02513486055740" } },
    { "Zindaro", "rsvlamicro", true, { "02513486054569", "02513486054200", "02513486054040", "02513486050028" } },
    { "Zindaro", "rsvlapfv", true, { "02513486054101" } },
    { "Zindaro", "rsvlapft", true, { "02513486054187" } },
};

// A number of one or two ASCII digits, as the label's fields are read; nothing for an
// empty text or any other character.
std::optional<int> digits(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// The characters from 1-based position `p`, at most `count` of them.
QString copy(const QString& text, qsizetype p, qsizetype count)
{
    if (p < 1 || p > text.size())
        return {};
    return text.mid(p - 1, count);
}

bool isAsciiLetterOrDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

// Walks the elements from the start; false when one of them cannot be read, with the
// fields read before it kept.
bool parseElements(const QString& text, TEAN128& label)
{
    const qsizetype length = text.size();
    qsizetype p = 1;
    do {
        const auto ai = digits(copy(text, p, 2));
        if (!ai)
            return false;
        p += 2;
        switch (*ai) {
        case 1:
            label.GTIN = copy(text, p, 14);
            p += 14;
            break;
        case 10: {
            if (p > length)
                return false; // nothing after the identifier
            QString lot;
            for (const QChar c : text.mid(p - 1))
                if (isAsciiLetterOrDigit(c))
                    lot += c;
            label.Lot = lot;
            p = length; // the batch always ends the label
            break;
        }
        case 17: {
            const auto yy = digits(copy(text, p, 2));
            const auto mm = digits(copy(text, p + 2, 2));
            const auto dd = digits(copy(text, p + 4, 2));
            if (!yy || !mm || !dd || !QDate::isValid(2000 + *yy, *mm, *dd))
                return false;
            label.Expiry = EncodeDateTime(2000 + *yy, *mm, *dd);
            p += 6;
            break;
        }
        default:
            break; // an identifier we do not read: go on with the next two characters
        }
    } while (p < length);
    return true;
}

} // namespace

bool LookUpGtin(const QString& gtin, QString& brand, QString& model)
{
    for (const GtinRow& row : kGtinTable) {
        for (const char* candidate : row.gtins) {
            if (candidate && gtin == QLatin1String(candidate)) {
                brand = QString::fromLatin1(row.brand);
                model = row.modelIsMessage ? Msg(row.model) : QString::fromLatin1(row.model);
                return true;
            }
        }
    }
    return false;
}

void ParseGs1Label(const QString& Text, TEAN128& Label)
{
    Label = TEAN128 {};
    Label.Status = TEAN128::NotParsed;
    if (Text.size() < 8) {
        Label.Status = TEAN128::TooShort;
        return;
    }
    const auto first = digits(Text.left(2));
    if (!first || (*first != 1 && *first != 10 && *first != 17)) {
        Label.Status = TEAN128::NotALabel;
        return;
    }
    Label.Expiry = kNoDateTime;
    if (parseElements(Text, Label))
        Label.Status = TEAN128::Parsed;
    // The table also names the product of a label that failed after its GTIN.
    (void)LookUpGtin(Label.GTIN, Label.Brand, Label.Model);
}

TEAN128 ParseGs1Label(const QString& Text)
{
    TEAN128 label;
    ParseGs1Label(Text, label);
    return label;
}

} // namespace quorvel::ui
