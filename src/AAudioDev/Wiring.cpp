// The device core's calls into the other subsystems, each in one place, and the process-wide
// debug-dump message.
#include <cstdarg>

#include "AAudioDevInternal.h"
#include "APlayerClock.h"
#include "CoreServices.h"
#include "Threads.h"

void KivWriteAllPerfLogs() { Threads::Logging::WriteAllPerfLogs(); }

void KivLogPrintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Threads::Logging::VPrintf(fmt, args);
    va_end(args);
}

void KivResetAllPerfLogs() { Threads::Logging::ResetAllPerfLogs(); }

RealTimeDebugInfoDumpMessage::RealTimeDebugInfoDumpMessage() : Threads::Message("RealTimeDebugInfoDumpMessage") {}

// Runs on the main thread: writes the performance logs to the log file's printer.
int32_t RealTimeDebugInfoDumpMessage::MessageReceived() {
    Threads::Logging::SetLoggingPrintf(LogFile::AlmostVPrintf, true, true);
    Threads::Logging::WriteAllPerfLogs();
    Threads::Logging::SetLoggingPrintf(nullptr, false, true);
    return Threads::Message::MessageReceived();
}

RealTimeDebugInfoDumpMessage& KivDebugDumpMessage() {
    static RealTimeDebugInfoDumpMessage sMessage;
    return sMessage;
}

// Built with the other statics, as the library loads.
static RealTimeDebugInfoDumpMessage& sDumpAtLoad = KivDebugDumpMessage();

void KivPostDebugDump() {
    (void)sDumpAtLoad;
    Threads::Messaging::SendThreadMessage(&KivDebugDumpMessage(), Threads::ThreadControl::GetMainThread(), false);
}

void KivClockInitTimeSlip(APlayerClock* clock) { clock->InitTimeSlip(); }
void KivClockSetTimeSlip(APlayerClock* clock, int64_t us) { clock->SetTimeSlip(us); }
int64_t KivClockGetTimeSlip(APlayerClock* clock) { return clock->GetTimeSlip(); }
