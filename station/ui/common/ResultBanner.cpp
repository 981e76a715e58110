/*
 * Builds the heading and sort note shown over a result list, and decides whether a stored filter
 * counts as criteria at all.
 */
#include "ui/common/ResultBanner.h"

#include "data/base/Messages.h"

#include <algorithm>

namespace quorvel::ui {

QString ResultListHeading(bool ownRowsOnly, bool filtered)
{
    if (ownRowsOnly)
        return Msg(filtered ? "rsownfilteredresults" : "rsownresults");
    return Msg(filtered ? "rsfilteredresults" : "rsallresults");
}

QString ResultListBanner(bool ownRowsOnly, bool filtered, bool sorted, const QString& sortName)
{
    QString banner = ResultListHeading(ownRowsOnly, filtered) + QLatin1Char(' ');
    if (sorted) {
        if (filtered)
            banner += QLatin1Char('(');
        banner += Msg("rssortedresults") + QLatin1Char(' ') + sortName;
        if (filtered)
            banner += QLatin1Char(')');
    }
    return banner;
}

bool HoldsCriteria(const QList<Condition>& filter, bool administrator, const QString& user)
{
    if (administrator)
        return !filter.isEmpty();
    // The one condition that keeps a user's list to his own rows does not count. The column name
    // matches in any case, the value exactly: for "ana", operator = "ana" is skipped, while
    // Operator = "Ana" counts as a criterion.
    return std::any_of(filter.begin(), filter.end(), [&user](const Condition& c) {
        return !(c.column.compare(QLatin1String("Operator"), Qt::CaseInsensitive) == 0 && c.op == Condition::Op::Equal
            && c.value.toString() == user);
    });
}

} // namespace quorvel::ui
