#include "ui/charts/IqasPoints.h"

namespace quorvel::ui {

void TIqasPoints::Add(long double x, long double y, long double z)
{
    m_points.append({ x, y, z });
}

TIqasPoints TIqasPoints::CopyFirst(qsizetype n) const
{
    TIqasPoints copy;
    if (n < 0 || n >= m_points.size())
        return copy;
    copy.m_points = m_points.first(n + 1);
    return copy;
}

QList<long double> TIqasPoints::ReversedY() const
{
    QList<long double> values;
    values.reserve(m_points.size());
    for (auto it = m_points.crbegin(); it != m_points.crend(); ++it)
        values.append(it->y);
    return values;
}

QList<long double> TIqasPoints::ReversedZ() const
{
    QList<long double> values;
    values.reserve(m_points.size());
    for (auto it = m_points.crbegin(); it != m_points.crend(); ++it)
        values.append(it->z);
    return values;
}

QList<long double> TIqasPoints::Y() const
{
    QList<long double> values;
    values.reserve(m_points.size());
    for (const TIqasPoint& p : m_points)
        values.append(p.y);
    return values;
}

} // namespace quorvel::ui
