// Helpers shared by the device-core units; not exported.
#pragma once

#include <cstdint>

class KIVPlayerClock;

// Source name under which the device core logs caught errors.
constexpr const char* kAAudioDevSource = "..\\..\\src\\AAudioDev";

// The 257-entry Q29 constant-power gain table.
const int32_t* KivGainTable();
// Display name of a peripheral type; types outside 0-6 give entry 0.
const char* KivPeriphName(int type);
// Name of a device parameter for error contexts, also for numbers without an entry.
const char* KivDevParamName(int32_t par);

// Wiring points to the other subsystems, each in one place.
void KivWriteAllPerfLogs();             // writes the threads layer's performance logs
void KivDisposeOwnClock(KIVPlayerClock* clock);
