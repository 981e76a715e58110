#pragma once

#include <QString>

#include <array>
#include <cstdint>

namespace quorvel::ui {

// The identity of the reader selected in the main window, kept by the reader selection
// between timer ticks; all empty (and 0) while no reader is selected. GUI thread only.
extern QString ActiveIncubator; // the reader's DeviceId
extern QString ActiveIncubatorModel;
extern QString ActiveIncubatorLote; // lote text
extern QString ActiveIncubatorSerie; // serie text
extern int ActiveIncubatorLoteNumber;
extern int ActiveIncubatorSerial;
// The selected reader's firmware version, four bytes; the first is 0 when unknown.
extern std::array<std::uint8_t, 4> ActiveIncubatorFirmware;

// Back to "no reader selected".
void ClearSelectedReader();

} // namespace quorvel::ui
