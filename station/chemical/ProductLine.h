#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The two product lines of chemical indicators and what each asks of the reading window.
namespace quorvel::chemical {

enum class ProductLine { Sterilization, Cleaning };

// Cleaning indicators carry "MNHU", "MNHO" or "ZYW" in their product code (case counts);
// every other code is a sterilization indicator.
[[nodiscard]] ProductLine LineOf(const QString& productCode);
// The parts of a product code that make it a cleaning indicator's.
[[nodiscard]] QStringList CleaningCodeParts();
[[nodiscard]] inline bool IsCleaning(const QString& productCode)
{
    return LineOf(productCode) == ProductLine::Cleaning;
}
// The export kind of a stored reading: "CI" or "SI".
[[nodiscard]] inline QString ExportKind(bool cleaning)
{
    return cleaning ? QStringLiteral("CI") : QStringLiteral("SI");
}

// The maker's products, by GTIN (exact match).
struct Product {
    QString brand;
    QString productCode;
    QString manufacturer;
};
[[nodiscard]] std::optional<Product> ProductByGtin(const QString& gtin);

// How the window is laid out for a product code. Captions are message identifiers.
struct LineLayout {
    bool cleaning = false;
    const char* windowCaption = nullptr;
    const char* processCaption = nullptr; // followed by ":"
    const char* machineIdCaption = nullptr;
    const char* machineBrandCaption = nullptr;
    const char* timeCaption = nullptr;
    bool detergentVisible = false; // shown and enabled together
    bool concentrationVisible = true;
    bool concentrationEnabled = false;
    const char* concentrationCaption = nullptr; // nullptr: keep the caption
    bool humidityVisible = false; // shown and enabled together
    bool waterVisible = false; // pressure and hardness, shown and enabled
    bool locationVisible = false;
    bool packageVisible = false;
    bool timeAtLeftEdge = false; // the time field takes the package's place
    bool inkLegendVisible = false;
};
// `automaticResult` 1 (rejected) shows the ink-zone legend of a cleaning indicator.
[[nodiscard]] LineLayout LayoutFor(const QString& productCode, int automaticResult);

// The caption labels that get the required mark "*" at a required-fields level.
[[nodiscard]] QStringList RequiredCaptions(int level);

// The temperature and time fields on leaving them: up to the first comma and at most two
// characters after it; nothing (refused) when a second comma follows.
[[nodiscard]] std::optional<QString> DecimalFieldExit(const QString& text);

// The name prefix of a disputed reading's copies: the row number in at least five digits.
[[nodiscard]] QString DisputedCopyPrefix(qint64 slot);

} // namespace quorvel::chemical
