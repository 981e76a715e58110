#pragma once

#include <QStyle>
#include <QValidator>

class QComboBox;
class QDateEdit;
class QLineEdit;
class QToolButton;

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
// A date edit of a filter in the workstation's date format, the one the lists and the
// printed dates use.
void UseWorkstationDateFormat(QDateEdit* edit);
// A button known by its picture alone: the desktop theme's icon `themeName` (the style's
// own `fallback` where the theme has none) and `hint` as its tooltip; no text.
void ShowAsIcon(QToolButton* button, const QString& themeName, QStyle::StandardPixmap fallback, const QString& hint);

} // namespace quorvel::ui
