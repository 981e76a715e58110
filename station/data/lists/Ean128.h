#pragma once

#include <QString>

#include <cstdint>

namespace quorvel {

// The date-time value that means "no date" (a label without an expiry, an empty picker).
inline constexpr double kNoDateTime = -700000.0;

// A parsed GS1-128 indicator label. The barcode entry fills it; the label operations of
// the data module write its parts into the working rows. An empty text means that the
// label did not carry that part.
struct TEAN128 {
    enum : std::uint8_t {
        Parsed = 0,
        TooShort = 1, // fewer than 8 characters
        NotALabel = 2, // does not start with AI 01, 10 or 17
        NotParsed = 255, // the start value; kept when parsing failed part-way
    };

    std::uint8_t Status = NotParsed;
    QString GTIN; // AI 01
    QString Brand; // from the maker's GTIN table
    QString Model; // product code, from the maker's GTIN table
    QString Lot; // AI 10, letters and digits only
    double Expiry = kNoDateTime; // AI 17 at 00:00; kNoDateTime without one

    [[nodiscard]] bool hasExpiry() const { return Expiry > kNoDateTime; }
};

} // namespace quorvel
