#include "data/store/SchemaUpgradeProgress.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// The listener hears of progress at most this often.
constexpr qint64 kReportMs = 100;

} // namespace

UpgradeMeter::UpgradeMeter(StartWorkListener* listener)
    : m_listener(listener)
{
}

int UpgradeMeter::plan(const QString& text, double seconds)
{
    m_items.push_back({ text, std::max(seconds, 0.001) });
    m_total += m_items.back().seconds;
    return static_cast<int>(m_items.size()) - 1;
}

void UpgradeMeter::announce() const
{
    if (m_listener)
        m_listener->planned(m_items.empty() ? 0.0 : m_total);
}

void UpgradeMeter::begin(int item)
{
    if (item < 0 || item >= static_cast<int>(m_items.size()))
        return;
    m_current = item;
    m_known = 0;
    m_upTo = 1;
    m_partClock.start();
    report(true);
}

void UpgradeMeter::advance(double share, double upTo)
{
    if (m_current < 0)
        return;
    // What is shown now is where the next part starts, so the bar does not jump back.
    m_known = std::clamp(std::max(share, currentShare()), 0.0, 1.0);
    m_upTo = std::clamp(upTo, m_known, 1.0);
    m_partClock.start();
    report(false);
}

void UpgradeMeter::tick()
{
    if (m_current >= 0)
        report(false);
}

void UpgradeMeter::finish()
{
    if (m_current < 0)
        return;
    m_finished += m_items[static_cast<std::size_t>(m_current)].seconds;
    m_current = -1;
    report(true);
}

void UpgradeMeter::done()
{
    m_current = -1;
    m_finished = m_total;
    if (m_listener && !m_items.empty())
        m_listener->progressed(QString(), 1.0);
}

double UpgradeMeter::currentShare() const
{
    if (m_current < 0)
        return 0;
    const double part = m_upTo - m_known;
    if (part <= 0)
        return m_known;
    // The time the running part has taken against the time expected for it, slowing down
    // near its end: the bar moves and never claims the part is over.
    const double expected = std::max(part * m_items[static_cast<std::size_t>(m_current)].seconds, 0.001);
    const double elapsed = static_cast<double>(m_partClock.elapsed()) / 1000.0;
    return m_known + part * (1.0 - std::exp(-elapsed / expected));
}

void UpgradeMeter::report(bool now)
{
    if (!m_listener || m_items.empty())
        return;
    if (!now && m_reportClock.isValid() && m_reportClock.elapsed() < kReportMs)
        return;
    m_reportClock.start();
    double seconds = m_finished;
    QString text;
    if (m_current >= 0) {
        const Item& item = m_items[static_cast<std::size_t>(m_current)];
        seconds += item.seconds * currentShare();
        text = item.text;
    }
    // The bar never goes back, even when an item was shorter than planned.
    m_reported = std::max(m_reported, std::min(seconds / m_total, 1.0));
    if (text.isEmpty())
        return;
    m_listener->progressed(text, m_reported);
}

} // namespace quorvel
