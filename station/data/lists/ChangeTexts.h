#pragma once

#include "data/lists/ResultQueries.h"
#include "data/store/ChangeTrail.h"

#include <QLocale>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <functional>
#include <vector>

// The recorded changes of a stored result as people read them: the field by the words
// of its grid, the values as the lists show them, the time in the workstation's format.
namespace quorvel {

// The words a result list uses for a field; the field's own name for one it never shows.
[[nodiscard]] QString ResultFieldCaption(ResultList list, QStringView field);
// A stored value as the list shows it: the field's rule, a date-time in the workstation's
// format, a check box as ticked or not, anything else as it is.
[[nodiscard]] QString ResultValueText(
    ResultList list, QStringView field, const QVariant& value, const QLocale& locale = QLocale::system());

// The result a row holds, named by the fields that tell it apart ("Position: 3, ..."),
// whose values `column` reads by name.
[[nodiscard]] QString ResultDescription(ResultList list, const std::function<QVariant(const char* column)>& column,
    const QLocale& locale = QLocale::system());

struct ShownChange {
    QString time;
    QString user;
    QString field;
    QString before;
    QString after;
};
[[nodiscard]] std::vector<ShownChange> ShownChanges(
    ResultList list, const std::vector<trail::Change>& changes, const QLocale& locale = QLocale::system());
// The changes in one line each, joined with "; ", for a printed report; empty for none.
[[nodiscard]] QString ChangesReportText(
    ResultList list, const std::vector<trail::Change>& changes, const QLocale& locale = QLocale::system());

} // namespace quorvel
