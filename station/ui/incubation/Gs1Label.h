#pragma once

#include "data/lists/Ean128.h"

#include <QString>

namespace quorvel::ui {

// Parses the text a keyboard-wedge scanner typed from a GS1-128 indicator label into
// `Label`: AI 01 (GTIN, 14 characters), AI 17 (expiry YYMMDD) and AI 10 (batch, always
// the last element: there is no group-separator handling). Every failure is reported
// through `Label.Status`; it never throws. The maker's GTINs also name brand and model.
void ParseGs1Label(const QString& Text, TEAN128& Label);
[[nodiscard]] TEAN128 ParseGs1Label(const QString& Text);

// Brand and model of one of the maker's GTINs; false (and both left alone) for others.
[[nodiscard]] bool LookUpGtin(const QString& gtin, QString& brand, QString& model);

} // namespace quorvel::ui
