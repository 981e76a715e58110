#pragma once

namespace quorvel {

// The waits of the reader road (compatibility probe, the retry of a general read, the
// discovery thread's pauses). They end early while a shutdown is under way, so that
// closing the program never waits out a pause.
void ReaderSleep(int ms);

// While an object of this class lives, every ReaderSleep returns at once (those already
// waiting are woken).
class ReaderSleepsCancelled {
public:
    ReaderSleepsCancelled();
    ~ReaderSleepsCancelled();
    ReaderSleepsCancelled(const ReaderSleepsCancelled&) = delete;
    ReaderSleepsCancelled& operator=(const ReaderSleepsCancelled&) = delete;
};

} // namespace quorvel
