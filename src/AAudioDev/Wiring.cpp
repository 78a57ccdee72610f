// The device core's calls into the other subsystems, each in one place.
#include <cstdarg>
#include <cstdio>

#include "AAudioDevInternal.h"
#include "CoreServices.h"

void KivInitSampleRoutines() {}

void KivWriteAllPerfLogs() {}

// The own player clock is not created by this library version, so there is none to dispose.
void KivDisposeOwnClock(KIVPlayerClock*) {}

void KivLogPrintf(const char* fmt, ...) {
    char line[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    OsPrintf("%s", line);
}

void KivResetAllPerfLogs() {}

void KivPostDebugDump() {}

void KivClockInitTimeSlip(APlayerClock*) {}
void KivClockSetTimeSlip(APlayerClock*, int64_t) {}
int64_t KivClockGetTimeSlip(APlayerClock*) { return 0; }
