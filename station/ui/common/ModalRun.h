#pragma once

#include <functional>

class QDialog;

namespace quorvel::ui {

// Shows a window modally and returns its result (QDialog::Accepted or Rejected). The
// windows of the registers, the barcode entry and the protein-test tab open their
// modal windows through here, so that tests can play the user's part.
int RunModal(QDialog& dialog);
// Replaces how modal windows are shown; an empty function restores QDialog::exec.
void setModalRunner(std::function<int(QDialog&)> runner);

} // namespace quorvel::ui
