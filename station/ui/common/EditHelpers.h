#pragma once

#include <QValidator>

class QComboBox;
class QLineEdit;

namespace quorvel {
struct EntryRule;
}

namespace quorvel::ui {

// Turns every typed or pasted letter into lower case, keeping the cursor where it was.
class LowerCaseValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

// A user-name edit: lower case as typed, at most `maxLength` characters.
void MakeUserNameEdit(QLineEdit* edit, int maxLength);
// An edit that refuses, as it is typed, what its field cannot keep.
void ApplyEntryRule(QLineEdit* edit, const EntryRule& rule);
// A password edit: masked with "*", at most `maxLength` characters.
void MakePasswordEdit(QLineEdit* edit, int maxLength);
// A combo box that offers `text` alone, chosen.
void SetOnlyEntry(QComboBox* box, const QString& text);

} // namespace quorvel::ui
