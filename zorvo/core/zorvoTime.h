#pragma once

#include <zorvo/core/zorvoObject.h>
#include <zorvo/Export.h>

namespace zorvo {

// Frame clock: the time of the current frame and the time since the previous one, in seconds,
// from the platform's high-resolution counter. There is one clock per process, made by New and
// removed by Delete; its state is process-wide and unlocked (host thread only).
class ZORVO_API zorvoTime : public zorvoObject {
public:
    // Copies share the process-wide state; copying changes nothing.
    zorvoTime(const zorvoTime&) = default;
    zorvoTime& operator=(const zorvoTime&) = default;
    ~zorvoTime() override;

    // Creates the clock unless there is one already.
    static void New();
    // The clock; New must have run.
    static zorvoTime& Instance();
    // Whether New has run (and Delete has not since).
    static bool HasInstance();
    // Deletes the clock, if any.
    static void Delete();

    // Advances the tick time to now; the elapsed time becomes the difference, at most a third
    // of a second.
    void Update();
    // Counter value at the last Update (or at construction), in seconds.
    double GetTickCount() const;
    // Seconds between the last two Updates, clamped; 0 after construction.
    double GetElapsedTime() const;
    // The counter read now, in seconds. Tick and elapsed time are not changed.
    double GetCPUTime();

private:
    // Reads the counter frequency, sets the tick time to now and the elapsed time to 0.
    zorvoTime();
};

} // namespace zorvo
