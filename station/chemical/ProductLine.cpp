#include "chemical/ProductLine.h"

namespace quorvel::chemical {

namespace {

struct ProductRow {
    const char* gtins[3];
    const char* brand;
    const char* code;
};

// In the order the lookup walks them; the first row holding the GTIN wins.
constexpr ProductRow kProducts[] = {
    { { "02513486051124" }, "ZINDARO", "BD378J/3" },
    { { "02513486050431", "02513486053678", "02513486055399" }, "ZINDARO", "BD378J/7" },
    { { "02513486056266", "02513486056358", "02513486050516" }, "ZINDARO", "MN86" },
    { { "02513486053357", "02513486058062", "02513486050462" }, "VORTANEX", "EF703CY" },
    { { "02513486051384" }, "VORTANEX", "EF70-M" },
    { { "02513486054620" }, "VORTANEX", "EF70YKZ" },
    { { "02513486057324", "02513486057393", "02513486050127" }, "ZINDARO", "MN26" },
    { { "02513486057140", "02513486057355", "02513486050189" }, "ZINDARO", "MN27" },
    { { "02513486050486" }, "ZINDARO", "MNHU" },
    { { "02513486052213", "02513486050547" }, "ZINDARO", "MNHO2" },
    { { "02513486058284" }, "QUORVEL", "VMNKE7LM" },
    { { "02513486054354" }, "ZINDARO", "ZYW3" },
};

constexpr const char* kCleaningParts[] = { "MNHU", "MNHO", "ZYW" };

bool has(const QString& code, const char* part)
{
    return code.contains(QLatin1String(part), Qt::CaseSensitive);
}

} // namespace

ProductLine LineOf(const QString& productCode)
{
    for (const char* part : kCleaningParts)
        if (has(productCode, part))
            return ProductLine::Cleaning;
    return ProductLine::Sterilization;
}

QStringList CleaningCodeParts()
{
    QStringList parts;
    for (const char* part : kCleaningParts)
        parts << QString::fromLatin1(part);
    return parts;
}

std::optional<Product> ProductByGtin(const QString& gtin)
{
    for (const ProductRow& row : kProducts)
        for (const char* g : row.gtins)
            if (g && gtin == QLatin1String(g))
                return Product { QString::fromLatin1(row.brand), QString::fromLatin1(row.code),
                    QStringLiteral("HALVESTRA") };
    return std::nullopt;
}

LineLayout LayoutFor(const QString& productCode, int automaticResult)
{
    LineLayout l;
    l.cleaning = IsCleaning(productCode);
    if (l.cleaning) {
        l.windowCaption = "rswashingindicators";
        l.processCaption = "rscleaningprocess";
        l.machineIdCaption = "rswasherid";
        l.machineBrandCaption = "rswasherbrand";
        l.timeCaption = "rstimewashing";
        l.detergentVisible = true;
        l.concentrationEnabled = true;
        l.concentrationCaption = "rsconcdetergent";
        l.waterVisible = true;
        l.locationVisible = true;
        l.inkLegendVisible = automaticResult == 1;
        return l;
    }
    l.windowCaption = "rssterilindicators";
    l.processCaption = "rsprocessinfo";
    l.machineIdCaption = "rssterilizerid";
    l.machineBrandCaption = "rssterilizer";
    l.timeCaption = "rstimesteril";
    l.packageVisible = !has(productCode, "BD");
    l.timeAtLeftEdge = has(productCode, "BD");
    if (has(productCode, "EF37") || has(productCode, "MN86")) {
        l.humidityVisible = true;
        l.concentrationEnabled = true;
        l.concentrationCaption = "rsconcentration";
    } else if (has(productCode, "MN26") || has(productCode, "MN27")) {
        l.concentrationEnabled = true;
        l.concentrationCaption = "rsconcentration";
    } else {
        l.concentrationVisible = false;
    }
    return l;
}

QStringList RequiredCaptions(int level)
{
    QStringList names { QStringLiteral("lblCycle"), QStringLiteral("lblMachineID"), QStringLiteral("lblSterilizer"),
        QStringLiteral("lblSterilSerial") };
    if (level >= 2)
        names << QStringLiteral("lblTime") << QStringLiteral("lblTemperature") << QStringLiteral("lblConcentration")
              << QStringLiteral("lblDetergentType");
    if (level >= 3)
        names << QStringLiteral("lblPackage") << QStringLiteral("lblLocation") << QStringLiteral("lblRelativeH");
    return names;
}

std::optional<QString> DecimalFieldExit(const QString& text)
{
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma < 0)
        return text;
    if (text.indexOf(QLatin1Char(','), comma + 1) >= 0)
        return std::nullopt;
    return text.left(comma + 3);
}

QString DisputedCopyPrefix(qint64 slot)
{
    const bool negative = slot < 0;
    QString digits = QString::number(negative ? -slot : slot).rightJustified(5, QLatin1Char('0'));
    return negative ? QLatin1Char('-') + digits : digits;
}

} // namespace quorvel::chemical
