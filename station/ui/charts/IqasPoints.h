#pragma once

#include <QList>

namespace quorvel::ui {

// The measurements of a control chart: y is the plotted value, z the range of a group.
// Extended precision keeps the limits and the rule tests on the values as computed.
struct TIqasPoint {
    long double x = 0;
    long double y = 0;
    long double z = 0;
};

class TIqasPoints {
public:
    void Add(long double x, long double y, long double z);
    void Clear() { m_points.clear(); }
    [[nodiscard]] qsizetype Count() const { return m_points.size(); }
    [[nodiscard]] bool IsEmpty() const { return m_points.isEmpty(); }
    [[nodiscard]] const TIqasPoint& At(qsizetype i) const { return m_points.at(i); }
    [[nodiscard]] TIqasPoint& operator[](qsizetype i) { return m_points[i]; }

    // The first n + 1 points; an empty list when n is negative or not below Count().
    [[nodiscard]] TIqasPoints CopyFirst(qsizetype n) const;
    // Last point first.
    [[nodiscard]] QList<long double> ReversedY() const;
    [[nodiscard]] QList<long double> ReversedZ() const;
    // In order.
    [[nodiscard]] QList<long double> Y() const;

private:
    QList<TIqasPoint> m_points;
};

} // namespace quorvel::ui
