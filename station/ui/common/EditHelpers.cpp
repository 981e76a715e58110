#include "ui/common/EditHelpers.h"

#include "data/base/WorkstationFormat.h"
#include "data/lists/FieldRules.h"

#include <QComboBox>
#include <QDateEdit>
#include <QIcon>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QToolButton>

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

void UseWorkstationDateFormat(QDateEdit* edit)
{
    edit->setDisplayFormat(WorkstationDateTimePatterns().date);
}

void ShowAsIcon(QToolButton* button, const QString& themeName, QStyle::StandardPixmap fallback, const QString& hint)
{
    button->setIcon(QIcon::fromTheme(themeName, button->style()->standardIcon(fallback, nullptr, button)));
    button->setText(QString());
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setToolTip(hint);
}

} // namespace quorvel::ui
