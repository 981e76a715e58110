#pragma once

#include <QString>

#include <atomic>

namespace quorvel {

class DataStore;

// ---- settings kept in memory (loaded at the end of DataModuleCreate) --------------------
extern std::atomic<int> TestMinutesTotal;
extern std::atomic<int> ProThreshold;
extern std::atomic<int> RequiredFieldsLevel;

// A protein-test threshold (tenths) that the site has set and a reader's register can
// hold: 1 to 65535. 0 is what an unset `Umbral` loads as.
[[nodiscard]] constexpr bool IsSiteProThreshold(int tenths)
{
    return tenths >= 1 && tenths <= 0xFFFF;
}
// Logs, once after the settings were loaded, that the site's threshold is not set and the
// readers keep their own. Any thread.
void NoteProThresholdNotSet();

inline constexpr int kInternalVersion = 461;
// The CONFIG key of the running total of incubation minutes: "tot_tests_461".
QString TestMinutesKey();

// Reads the settings above from CONFIG. Database errors (but those of the minutes) reach
// the caller.
void LoadSiteSettings(DataStore& store);

} // namespace quorvel
