/*
 * Maps a readout program code to its fixed text in one switch; the codes run from 1 to 8 and then
 * jump to 14, and other codes, 0 included, give an empty string.
 */
#include "data/lists/ReadoutPrograms.h"

namespace quorvel {

QString IncubationProgramText(std::uint8_t code)
{
    switch (code) {
    case 1:
        return QStringLiteral("3h / 60°C");
    case 2:
        return QStringLiteral("4h / 37°C");
    case 3:
        return QStringLiteral("1h / 60°C");
    case 4:
        return QStringLiteral("1/2h / 60°C");
    case 5:
        return QStringLiteral("2h / 60°C");
    case 6:
        return QStringLiteral("Sarpo / 60°C");
    case 7:
        return QStringLiteral("Dovresk / 60°C");
    case 8:
        return QStringLiteral("1/4h / 60°C");
    case 14:
        return QStringLiteral("Fenro / 60°C");
    default:
        return {};
    }
}

} // namespace quorvel
