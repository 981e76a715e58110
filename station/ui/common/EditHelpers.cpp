#include "ui/common/EditHelpers.h"

#include <QLineEdit>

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

void MakePasswordEdit(QLineEdit* edit, int maxLength)
{
    edit->setMaxLength(maxLength);
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

} // namespace quorvel::ui
