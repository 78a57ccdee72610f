// KivKivClock: sub-clock management, forwarding to the sub-clocks, the master's answers and the
// delayed starts by timed message.
#include "KivKivClock.h"

#include <cstring>

#include "TimerClockSupport.h"

namespace {

// Drives a table of sub-clocks as if they were one clock. Settings fan out to the table, while
// time and start queries are answered by the chosen master, or by the base class when there is
// none. Sub-clocks are added, a master is chosen and clocks are marked to run before Start; Stop
// uses the marks up, so they must be set again for the next run. SetCBInfo notes in the records
// which sub-clocks took the client, and StartCBs and StopCBs act on those alone.
[[noreturn]] void refuse(const char* code) { XRaise(code); }

}  // namespace

// ---- the sub-clock record ----

KivKivClock::SubClockData::SubClockData() : Threads::Message("KivKivClockSubClockData") { Clear(); }

// Only forgets the message id and does not cancel the delivery, so a pending timed start has to be
// cancelled before this is called.
void KivKivClock::SubClockData::Clear() {
    iSubClock = nullptr;
    iRun = 0;
    iCallbacks = 0;
    iPlaySpeedRatio = 1.0;
    iDelayed = 0;
    iMessageId = 0;
}

int32_t KivKivClock::SubClockData::MessageReceived() {
    // The timed start has arrived: it is no longer pending.
    iMessageId = 0;
    // The mark is tested again on arrival because Stop clears it: a start delivered after that
    // sets nothing going.
    if (iRun && iSubClock) iSubClock->Start();
    return Threads::Message::MessageReceived();
}

// ---- construction ----

KivKivClock::KivKivClock(AAudioDev* dev) : KIVPlayerClock(dev) {}

KivKivClock::~KivKivClock() {
    // A clock disposed while running first stops its sub-clocks and cancels the timed starts
    // still waiting; the records (messages) then leave no delivery behind.
    // (A failing sub-clock is logged by the barrier; a destructor cannot raise.)
    XCatchBarrier(__FILE__, __LINE__, [this] {
        if (IsRunning()) Stop();
    });
    // The records drop their pointers without deleting the sub-clocks.
    for (int i = 0; i < iNumSubClocks; ++i) iSubClocks[i].Clear();
    iNumSubClocks = 0;
    iMaster = nullptr;
    iStaggeredStart = 0;
}

const char* KivKivClock::ClassName() const { return "KivKivClock"; }

bool KivKivClock::IsInstanceOf(const char* name) const {
    return (name && std::strcmp(name, "KivKivClock") == 0) || KIVPlayerClock::IsInstanceOf(name);
}

// ---- sub-clock management ----

void KivKivClock::checkIndex(int index) const {
    if (index < 0 || index >= iNumSubClocks) refuse("KIVKIVCLOCK_INVALID_SUBCLOCKINDEX");
}

void KivKivClock::AddSubClocks(KIVKernelClock** clocks, int n) {
    if (IsRunning()) refuse("KIVKIVCLOCK_INVALID_FCN_WHILE_RUNNING");
    if (!clocks || n < 1) refuse("KIVKIVCLOCK_BAD_INPUTS");
    // A null clock would be called on every forward, and this clock as its own sub-clock would
    // forward to itself for ever: both are refused before anything is added.
    for (int i = 0; i < n; ++i)
        if (!clocks[i] || clocks[i] == this) refuse("KIVKIVCLOCK_BAD_INPUTS");
    for (int i = 0; i < n; ++i) {
        if (iNumSubClocks >= kMaxSubClocks) refuse("KIVKIVCLOCK_TOO_MANY_SUBCLOCKS");
        SubClockData& rec = iSubClocks[iNumSubClocks];
        rec.Clear();
        rec.iSubClock = clocks[i];
        ++iNumSubClocks;
    }
}

void KivKivClock::RemoveSubClocks() {
    // Start and Stop walk this table, so it may not be emptied between them.
    if (IsRunning()) refuse("KIVKIVCLOCK_INVALID_FCN_WHILE_RUNNING");
    for (int i = 0; i < iNumSubClocks; ++i) {
        SubClockData& rec = iSubClocks[i];
        if (rec.iMessageId != 0) CancelChronMessage(rec.iMessageId);
        rec.Clear();
    }
    iNumSubClocks = 0;
    // The master is a pointer into the table, so it has to go together with the records.
    iMaster = nullptr;
    iStaggeredStart = 0;
}

int KivKivClock::GetNumSubClocks() const { return iNumSubClocks; }

// Gives the lowest index if a clock was added twice, and -1 if it is not in the table.
int KivKivClock::GetSubClockIndex(KIVKernelClock* clock) const {
    for (int i = 0; i < iNumSubClocks; ++i)
        if (iSubClocks[i].iSubClock == clock) return i;
    return -1;
}

KIVKernelClock* KivKivClock::GetSubClock(int index) const {
    checkIndex(index);
    return iSubClocks[index].iSubClock;
}

void KivKivClock::MarkSubClockToRun(int index, unsigned char run, bool delayed) {
    // While running the call is ignored without an error, even for a bad index, because this test
    // comes first.
    if (IsRunning()) return;
    checkIndex(index);
    SubClockData& rec = iSubClocks[index];
    rec.iRun = run;
    rec.iDelayed = delayed ? 1 : 0;
    // A delayed clock waits only if some clock was marked to start at once. With nothing but
    // delayed marks this stays 0, and Start launches them all directly.
    if (run && !delayed) iStaggeredStart = 1;
}

void KivKivClock::SetClockPlaySpeedRatio(int index, double ratio) {
    checkIndex(index);
    iSubClocks[index].iPlaySpeedRatio = ratio;
}

double KivKivClock::GetClockPlaySpeedRatio(int index) const {
    checkIndex(index);
    return iSubClocks[index].iPlaySpeedRatio;
}

void KivKivClock::ChooseMasterSubClock(int index) {
    checkIndex(index);
    SubClockData* rec = &iSubClocks[index];
    // Naming the present master again is allowed while running and merely repeats the Setup below.
    if (IsRunning() && rec != iMaster) refuse("KIVKIVCLOCK_CANT_SET_WHILE_RUNNING");
    iMaster = rec;
    // Hands the master role out anew, so that the former master is told it no longer has it.
    Setup(IsMaster());
}

int KivKivClock::GetMasterSubClockIndex() const { return iMaster ? static_cast<int>(iMaster - iSubClocks) : -1; }

void KivKivClock::SetIncrementalTimeMode(bool on) {
    // Through slot 44: a bare kernel clock's does nothing.
    ConfigureForIncrementalTimeCalculation(on ? 1 : 0);
    for (int i = 0; i < iNumSubClocks; ++i) iSubClocks[i].iSubClock->ConfigureForIncrementalTimeCalculation(on ? 1 : 0);
}

// The first sub-clock in table order that is marked and not delayed; null once Stop has cleared
// the marks.
APlayerClock* KivKivClock::GetDigitalSubsystemClock() {
    for (int i = 0; i < iNumSubClocks; ++i) {
        const SubClockData& rec = iSubClocks[i];
        if (rec.iRun && !rec.iDelayed) return rec.iSubClock;
    }
    return nullptr;
}

// ---- transport ----

uint32_t KivKivClock::Start() {
    if (IsRunning()) return 1;
    if (!iMaster) refuse("KIVKIVCLOCK_NO_MASTER_CLOCK");
    const uint32_t r = KIVKernelClock::Start();
    bool anyMarked = false;
    for (int i = 0; i < iNumSubClocks; ++i) {
        SubClockData& rec = iSubClocks[i];
        if (!rec.iRun) continue;
        anyMarked = true;
        const int64_t offset = GetPlayOffset();
        // With a play offset of -20000 a delayed clock is started 20000 microseconds later; with
        // an offset of 0 it starts here with the others.
        if (iStaggeredStart && rec.iDelayed && offset != 0) {
            // Delivered to the main thread once -offset microseconds have passed.
            rec.iMessageId = SendThreadMessageAt(-offset, &rec, Threads::kNullThreadPtr);
        } else {
            rec.iSubClock->Start();
        }
    }
    // With nothing marked to run, this clock is stopped again, though the caller still gets the
    // result of its start.
    if (!anyMarked) KIVKernelClock::Stop();
    return r;
}

uint32_t KivKivClock::Stop() {
    if (!IsRunning()) return 2;
    const uint32_t r = KIVKernelClock::Stop();
    for (int i = 0; i < iNumSubClocks; ++i) {
        SubClockData& rec = iSubClocks[i];
        if (!rec.iRun) continue;
        // Cancelled before the sub-clock is stopped, so that a start still waiting does not set it
        // going again afterwards. The id is 0 if the start was never delayed or has already
        // arrived.
        if (rec.iMessageId != 0) CancelChronMessage(rec.iMessageId);
        rec.iMessageId = 0;
        // The mark lasts for one run: a Start without new marks finds nothing to launch.
        rec.iRun = 0;
        rec.iSubClock->Stop();
    }
    iStaggeredStart = 0;
    return r;
}

void KivKivClock::TellTime(int64_t* out) {
    if (iMaster) {
        iMaster->iSubClock->TellTime(out);
    } else {
        KIVKernelClock::TellTime(out);
    }
}

// ---- forwarding ----

void KivKivClock::SetPlayRate(double rate) {
    // Sub-clocks come first, so an error raised by one of them leaves this clock's own rate as it
    // was.
    for (int i = 0; i < iNumSubClocks; ++i) iSubClocks[i].iSubClock->SetPlayRate(rate);
    KIVKernelClock::SetPlayRate(rate);
}

void KivKivClock::SetMediaSampleRate(double rate) {
    for (int i = 0; i < iNumSubClocks; ++i) iSubClocks[i].iSubClock->SetMediaSampleRate(rate);
    KIVKernelClock::SetMediaSampleRate(rate);
}

void KivKivClock::PreLoad(float mediaSampleRate) {
    for (int i = 0; i < iNumSubClocks; ++i) iSubClocks[i].iSubClock->PreLoad(mediaSampleRate);
    KIVKernelClock::PreLoad(mediaSampleRate);
}

void KivKivClock::ResetSampleRate() {
    for (int i = 0; i < iNumSubClocks; ++i) iSubClocks[i].iSubClock->ResetSampleRate();
    KIVKernelClock::ResetSampleRate();
}

void KivKivClock::SetTimeSlip(int64_t us) {
    // Also kept here, because GetTimeSlip answers from the base class while no master is chosen.
    APlayerClock::SetTimeSlip(us);
    for (int i = 0; i < iNumSubClocks; ++i) iSubClocks[i].iSubClock->SetTimeSlip(us);
}

void KivKivClock::InitTimeSlip() {
    APlayerClock::InitTimeSlip();
    for (int i = 0; i < iNumSubClocks; ++i) iSubClocks[i].iSubClock->InitTimeSlip();
}

void KivKivClock::Setup(bool master) {
    APlayerClock::Setup(master);
    for (int i = 0; i < iNumSubClocks; ++i) {
        SubClockData& rec = iSubClocks[i];
        // At most one sub-clock is told it is the master. Setup(true) with index 1 chosen out of
        // three passes false, true, false; Setup(false) passes false to them all.
        rec.iSubClock->Setup(&rec == iMaster ? master : false);
    }
}

void KivKivClock::PreSync() {
    APlayerClock::PreSync();
    for (int i = 0; i < iNumSubClocks; ++i) iSubClocks[i].iSubClock->PreSync();
}

void KivKivClock::Cleanup(bool stopped) {
    APlayerClock::Cleanup(stopped);
    for (int i = 0; i < iNumSubClocks; ++i) iSubClocks[i].iSubClock->Cleanup(stopped);
}

int64_t KivKivClock::GetTimeSlip() const {
    return iMaster ? iMaster->iSubClock->GetTimeSlip() : APlayerClock::GetTimeSlip();
}

double KivKivClock::SequenceSeconds(double seconds) {
    return iMaster ? iMaster->iSubClock->SequenceSeconds(seconds) : APlayerClock::SequenceSeconds(seconds);
}

bool KivKivClock::IsUnitySequenceSeconds() {
    return iMaster ? iMaster->iSubClock->IsUnitySequenceSeconds() : APlayerClock::IsUnitySequenceSeconds();
}

double KivKivClock::GetStartTime() { return iMaster ? iMaster->iSubClock->GetStartTime() : APlayerClock::GetStartTime(); }

bool KivKivClock::IsStarted() { return iMaster ? iMaster->iSubClock->IsStarted() : APlayerClock::IsStarted(); }

void KivKivClock::SetPlayOffset(int64_t offset) { kivclock::SetPlayOffsetAndSubKivGap(this, GetAttachedKIV(), offset); }

// ---- callbacks ----

bool KivKivClock::SubClockMeetsCBCriteria(const SubClockData& rec, PlayerClockCBClient* client) const {
    if (!rec.iSubClock || !rec.iRun) return false;
    if (client->iKernelClockCB) return dynamic_cast<KIVPlayerClock*>(rec.iSubClock) == nullptr;
    return &rec == iMaster;
}

void KivKivClock::SetCBInfo(PlayerClockCBClient* client, int64_t a, int64_t b) {
    // Which sub-clocks receive the client is known beforehand, so the refusal comes before
    // anything changes.
    bool any = false;
    // A null client suits any sub-clock, so removing the client is refused only when the table is
    // empty.
    for (int i = 0; i < iNumSubClocks && !any; ++i) any = !client || SubClockMeetsCBCriteria(iSubClocks[i], client);
    if (!any) refuse("KIVKIVCLOCK_NO_CLOCK_FOR_CBCRITERIA");
    // Without a device of its own there is no sample offset to set: only the client is kept.
    if (GetAttachedKIV()) {
        KIVPlayerClock::SetCBInfo(client, a, b);
    } else {
        APlayerClock::SetCBInfo(client, a, b);
    }
    for (int i = 0; i < iNumSubClocks; ++i) {
        SubClockData& rec = iSubClocks[i];
        // A null client is passed to the whole table, marked or not, and clears the callback
        // flags.
        if (!client) {
            rec.iSubClock->SetCBInfo(nullptr, a, b);
            rec.iCallbacks = 0;
        } else if (SubClockMeetsCBCriteria(rec, client)) {
            rec.iSubClock->SetCBInfo(client, a, b);
            rec.iCallbacks = 1;
        }
    }
}

void KivKivClock::StartCBs() {
    // Callbacks are started before the transport, on the sub-clocks that SetCBInfo flagged.
    for (int i = 0; i < iNumSubClocks; ++i)
        if (iSubClocks[i].iCallbacks) iSubClocks[i].iSubClock->StartCBs();
    Start();
    SetCBsEnabled(true);
}

void KivKivClock::StopCBs() {
    for (int i = 0; i < iNumSubClocks; ++i) {
        SubClockData& rec = iSubClocks[i];
        if (!rec.iCallbacks) continue;
        rec.iSubClock->StopCBs();
        // The flag is used up here, so StartCBs reaches this sub-clock again only after another
        // SetCBInfo. The transport itself is not stopped.
        rec.iCallbacks = 0;
    }
    SetCBsEnabled(false);
}
