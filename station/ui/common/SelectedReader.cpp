/*
 * Holds the identity of the selected reader as shared globals and resets them together, so that no
 * value of a former reader stays behind once the selection is gone.
 */
#include "ui/common/SelectedReader.h"

namespace quorvel::ui {

QString ActiveIncubator;
QString ActiveIncubatorModel;
QString ActiveIncubatorLote;
QString ActiveIncubatorSerie;
int ActiveIncubatorLoteNumber = 0;
int ActiveIncubatorSerial = 0;
std::array<std::uint8_t, 4> ActiveIncubatorFirmware { 0, 0, 0, 0 };

void ClearSelectedReader()
{
    ActiveIncubator.clear();
    ActiveIncubatorModel.clear();
    ActiveIncubatorLote.clear();
    ActiveIncubatorSerie.clear();
    ActiveIncubatorLoteNumber = 0;
    ActiveIncubatorSerial = 0;
    ActiveIncubatorFirmware = { 0, 0, 0, 0 };
}

} // namespace quorvel::ui
