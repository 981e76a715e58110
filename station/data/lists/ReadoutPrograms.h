#pragma once

#include <QString>

#include <cstdint>

namespace quorvel {

// The text of a reader's readout program code ("3h / 60°C"); empty for an unknown code.
QString IncubationProgramText(std::uint8_t code);

} // namespace quorvel
