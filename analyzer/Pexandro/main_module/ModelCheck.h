#pragma once

#include "Pexandro/pyjson/PyJson.h"

#include <string>
#include <vector>

// Whether the indicator models a site installs can be read by the run sequence: every
// model is taken through the steps a scan takes it through, on a blank scan, before the
// models reach an installation (quorvel-setup), so that a model file with a mistake is
// refused there instead of failing every reading later.
namespace Pexandro {

// The problems of the settings maps `settings_iqs` (single-indicator models) and
// `settings_mics` (cards), each "<model>: <what>", in model order; none when the run
// sequence can use every model. Each model needs a GTIN the compatibility check matches;
// each of its geometries (`dims`: `default` and the revisions of `rev`) is chosen for a
// code of its GTIN and batch and built at `ppm` pixels per millimetre, and a single
// model's ink zone is read, as on a scan.
[[nodiscard]] std::vector<std::string> check_model_settings(
    const pyjson::Json& settings_iqs, const pyjson::Json& settings_mics, double ppm);

} // namespace Pexandro
