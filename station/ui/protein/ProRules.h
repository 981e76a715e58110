#pragma once

#include <QString>

namespace quorvel {
class TIncubator;
}

namespace quorvel::ui {

// What the protein-test data panel shows, as its controls' texts: the required-fields
// check compares these.
struct ProPanelTexts {
    QString brand; // cboBrand1
    QString ticket; // txtTicketIdPRO
    QString batch; // cboBatchPro
    QString cycle; // txtCycle
    QString group; // txtIdentificationcboIQAS
    QString washer; // txtSterilizer1cboIQAS
    QString washerSerial; // txtSterilSerial1cboIQAS
    QString result; // txtResult
    int visualIndex = -1; // cboVisualResult1's item index; 2 is "---"
    QString program; // txtProgram1
    QString surface; // txtConditionscboIQAS
    QString book; // txtBook1
    QString sheet; // txtSheet1
};

struct ProCheck {
    bool complete = true; // every field the site's level requires is filled
    bool penUsable = true; // the result is neither "Pen not detected" nor "Pen not valid"
};

// The fields required at `level` (1..3; any other level requires what level 1 does).
[[nodiscard]] ProCheck CheckProFields(const ProPanelTexts& texts, int level);
// The names of the missing fields, separated by " / ".
[[nodiscard]] QString GetMissingProDataFields(const ProPanelTexts& texts, int level);
void AppendMissingField(QString& names, const QString& name);

// How the grid marks a position's number.
enum class ProSlotMark {
    Plain,
    Waiting, // a finished result is not saved yet: bold magenta
    Running, // the reader runs a test on the position: bold dark green (wins)
};
// Reads the reader's register of `slot` (1..3) under the reader lock; Plain without a
// reader or for a slot the reader does not have.
[[nodiscard]] ProSlotMark ProSlotMarkOf(const TIncubator* reader, int slot);

} // namespace quorvel::ui
