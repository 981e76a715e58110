#include "ui/common/EditHelpers.h"

#include "data/lists/FieldRules.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace quorvel::ui {

QValidator::State LowerCaseValidator::validate(QString& input, int& /*pos*/) const
{
    input = input.toLower();
    return Acceptable;
}

void MakeUserNameEdit(QLineEdit* edit, int maxLength)
{
    edit->setMaxLength(maxLength);
    edit->setValidator(new LowerCaseValidator(edit));
}

void ApplyEntryRule(QLineEdit* edit, const EntryRule& rule)
{
    if (rule.maxLength > 0)
        edit->setMaxLength(rule.maxLength);
    if (!rule.pattern.isEmpty())
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(rule.pattern), edit));
}

void MakePasswordEdit(QLineEdit* edit, int maxLength)
{
    edit->setMaxLength(maxLength);
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

void SetOnlyEntry(QComboBox* box, const QString& text)
{
    box->clear();
    box->addItem(text);
    box->setCurrentIndex(0);
}

} // namespace quorvel::ui
