#pragma once

#include <QElapsedTimer>
#include <QString>

#include <map>
#include <vector>

namespace quorvel {

// What the database work of the start (the schema steps, the list indexes) tells a window
// that shows it. Called on the thread that does the work, which holds the data-module lock:
// an implementation hands the news on and returns at once.
class StartWorkListener {
public:
    virtual ~StartWorkListener() = default;
    // Once, before the work: the seconds it is expected to take (0 when there is none).
    virtual void planned(double seconds) = 0;
    // The step that runs and how much of the whole work is done, from 0 to 1; several
    // times a second while the work runs, and once with 1 at its end.
    virtual void progressed(const QString& step, double done) = 0;
};

// The start's work as items of expected length, and how far it has come. An item's own
// share comes from what its work reports (bytes copied, rows rebuilt); between two reports,
// and in work that reports nothing (an index being built), it moves with the time taken
// against the time expected, slowing down near the share the running part ends at, which
// it never reaches before the work says so.
class UpgradeMeter {
public:
    explicit UpgradeMeter(StartWorkListener* listener);

    // Adds an item; returns its number.
    int plan(const QString& text, double seconds);
    [[nodiscard]] double plannedSeconds() const { return m_total; }
    // Tells the listener the seconds planned.
    void announce() const;

    void begin(int item);
    // The current item's share done, 0 to 1, as its work knows it, and the share it will
    // have when the part now running is over (`upTo`, at least `share`).
    void advance(double share, double upTo);
    void advance(double share) { advance(share, share); }
    // Often, while the library works: lets the time move an item that reports nothing.
    void tick();
    void finish();
    // The whole work is done.
    void done();

private:
    void report(bool now);
    [[nodiscard]] double currentShare() const;

    struct Item {
        QString text;
        double seconds;
    };
    StartWorkListener* m_listener;
    std::vector<Item> m_items;
    double m_total = 0;
    double m_finished = 0; // seconds of the items finished
    int m_current = -1;
    double m_known = 0; // the current item's share as its work reported it
    double m_upTo = 1; // and where the running part takes it
    QElapsedTimer m_partClock;
    QElapsedTimer m_reportClock;
    double m_reported = 0;
};

// The items of a start's work: the copy and the work of each schema step, and the indexes
// of each table's list.
struct StartWorkPlan {
    explicit StartWorkPlan(StartWorkListener* listener)
        : meter(listener)
    {
    }
    UpgradeMeter meter;
    std::map<int, int> copies;
    std::map<int, int> steps;
    std::map<QString, int> indexes;
};

} // namespace quorvel
