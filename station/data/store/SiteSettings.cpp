/*
 * Loads three site numbers from CONFIG into atomics, which any thread can then read without a lock
 * until the next load. Text that is not a plain number counts as 0. A load also re-arms the
 * warning about an unset threshold, so it can appear once more afterwards.
 */
#include "data/store/SiteSettings.h"

#include "data/base/Log.h"
#include "data/store/DataStore.h"

namespace quorvel {

std::atomic<int> TestMinutesTotal { 0 };
std::atomic<int> ProThreshold { 0 };
std::atomic<int> RequiredFieldsLevel { 0 };

namespace {

std::atomic<bool> g_thresholdNotSetLogged { false };

// A stored number: decimal text, anything else counts as 0.
int storedInteger(const QString& option, const QString& text)
{
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) {
        Log(2, QStringLiteral("CONFIG ") + option + QStringLiteral(" is not a number: ") + text);
        return 0;
    }
    return value;
}

} // namespace

void NoteProThresholdNotSet()
{
    // exchange returns the old value, so of several threads arriving together just one logs.
    if (!g_thresholdNotSetLogged.exchange(true))
        Log(0,
            QStringLiteral("* Warning: the site's protein threshold (Umbral) is not set; the readers keep their own "
                           "until it is"));
}

QString TestMinutesKey()
{
    return QStringLiteral("tot_tests_") + QString::number(kInternalVersion);
}

void LoadSiteSettings(DataStore& store)
{
    int minutes = 0;
    try {
        // A failed read leaves the total at 0 instead of stopping the load, unlike the two
        // settings below.
        minutes = storedInteger(TestMinutesKey(), store.GetConfigValue(TestMinutesKey()));
    } catch (const db::DatabaseError& e) {
        Log(2, QStringLiteral("Cannot read ") + TestMinutesKey() + QStringLiteral(": ") + e.message());
    }
    TestMinutesTotal = minutes;
    ProThreshold = storedInteger(QStringLiteral("Umbral"), store.GetConfigValue(QStringLiteral("Umbral")));
    g_thresholdNotSetLogged = false;
    RequiredFieldsLevel = storedInteger(QStringLiteral("Nivel"), store.GetConfigValue(QStringLiteral("Nivel")));
}

} // namespace quorvel
