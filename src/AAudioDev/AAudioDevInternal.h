// Helpers shared by the device-core units; not exported.
#pragma once

#include <cstdint>

#include "CoreServices.h"
#include "KIVCatalogues.h"

// Source name under which the device core logs caught errors.
constexpr const char* kAAudioDevSource = "..\\..\\src\\AAudioDev";

// The 257-entry Q29 constant-power gain table.
const int32_t* KivGainTable();
// Display name of a peripheral type; types outside 0-6 give entry 0.
const char* KivPeriphName(int type);
// Name of a device parameter for error contexts, also for numbers without an entry.
const char* KivDevParamName(int32_t par);
// Derived from the catalogues: the name format and the kind of each FIFO type code, and which
// device parameters the base class supports.
extern const char* const kKivFifoTypeNames[kKivNFifoTypes];
extern const kivFifoKind_t kKivFifoKinds[kKivNFifoTypes];
extern const kivParSupport_t kKivDevParSupport[kKivNDevParams];

// Wiring points to the other subsystems, each in one place.
void KivWriteAllPerfLogs();             // writes the threads layer's performance logs

// Device parameters are written by the host's thread while the interrupt path reads them; a
// single 64-bit store or load is the whole guarantee, made explicit (and visible to the thread
// sanitizer) with relaxed atomic access. The member type stays a plain int64_t.
inline int64_t KivLoadParam(const int64_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline void KivStoreParam(int64_t* p, int64_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

// Transport flags are read on the interrupt path and set on the host's thread.
inline uint8_t KivLoadFlag(const uint8_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void KivStoreFlag(uint8_t* p, uint8_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// Transport log line (debug bit 0x8) through the threads layer's logging printer.
void KivLogPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void KivResetAllPerfLogs();
// Sends the process-wide debug-dump message to the host's main thread.
void KivPostDebugDump();

// The clock a host set with SetClock, told about time slip.
class APlayerClock;
void KivClockInitTimeSlip(APlayerClock* clock);
void KivClockSetTimeSlip(APlayerClock* clock, int64_t us);
int64_t KivClockGetTimeSlip(APlayerClock* clock);

#include "Threads.h"

// The process-wide message that makes the main thread write the performance logs; sent by
// CheckException when it raises a deferred error.
class RealTimeDebugInfoDumpMessage : public Threads::Message {
public:
    RealTimeDebugInfoDumpMessage();
    int32_t MessageReceived() override;
};
RealTimeDebugInfoDumpMessage& KivDebugDumpMessage();
