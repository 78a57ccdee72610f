// KIVPlayerClock: the registered process clock, its holders, and the client callback on the
// device's interrupt hooks.
#include "KIVPlayerClock.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ClockMath.h"
#include "CoreServices.h"

using namespace kivclock;

namespace {
// The compiler's 128-bit integer (__extension__: it is outside ISO C++).
__extension__ typedef __int128 kivInt128;

constexpr const char* kPlayerClockSource = "..\\..\\src\\KIVPlayerClock";


// The devices that hold a count of the registered clock through GetClock, in the order they
// took it. Only the host's control thread creates and disposes of devices and clocks.
struct DeviceHolds {
    KIVPlayerClock* clock = nullptr;
    std::vector<AAudioDev*> devices;
};

DeviceHolds& Holds() {
    static DeviceHolds sHolds;
    return sHolds;
}

// The holds of the clock registered now: holds of a clock that has gone are forgotten.
DeviceHolds& CurrentHolds() {
    DeviceHolds& h = Holds();
    if (h.clock != KIVPlayerClock::ClockObjectPtr) {
        h.clock = KIVPlayerClock::ClockObjectPtr;
        h.devices.clear();
    }
    return h;
}
}  // namespace

KIVPlayerClock* KIVPlayerClock::ClockObjectPtr = nullptr;
int32_t KIVPlayerClock::NumUsers = 0;

KIVPlayerClock::KIVPlayerClock(AAudioDev* dev) : KIVKernelClock(dev) {}

KIVPlayerClock::~KIVPlayerClock() {
    // A clock must not leave its hooks on a device it no longer exists for.
    if (AreHooksInstalled()) {
        StInterruptsOff gate;
        iHookedDevice->SetBegIntCallback(iPrevBegHook.load(), iPrevBegContext.load(), nullptr);
        iHookedDevice->SetEndIntCallback(iPrevEndHook.load(), iPrevEndContext.load(), nullptr);
        iHooksInstalled.store(false, std::memory_order_release);
    }
    if (ClockObjectPtr == this) {
        ClockObjectPtr = nullptr;
        NumUsers = 0;
    }
    DeviceHolds& h = Holds();
    if (h.clock == this) {
        h.clock = nullptr;
        h.devices.clear();
    }
}

const char* KIVPlayerClock::ClassName() const { return "KIVPlayerClock"; }

bool KIVPlayerClock::IsInstanceOf(const char* name) const {
    return (name && std::strcmp(name, "KIVPlayerClock") == 0) || KIVKernelClock::IsInstanceOf(name);
}

size_t KIVPlayerClock::Size() const { return sizeof(KIVPlayerClock); }

// ---- registration ----

unsigned char KIVPlayerClock::RegisterKIVPlayerClock(KIVPlayerClock** clock) {
    if (NumUsers > 0 || ClockObjectPtr != nullptr) return 0;
    ClockObjectPtr = *clock;
    ++NumUsers;
    return 1;
}

unsigned char KIVPlayerClock::KIVPlayerClockExists() { return NumUsers > 0 ? 1 : 0; }

void KIVPlayerClock::RegisterOrRefuse(KIVPlayerClock* made) {
    KIVPlayerClock* p = made;
    if (!RegisterKIVPlayerClock(&p)) {
        made->Dispose();  // not registered, so this frees it
        XRaise("Audio clock has already been created.");
    }
}

void KIVPlayerClock::New(AAudioDev* dev, KIVPlayerClock** out) {
    if (!KIVPlayerClockExists()) RegisterOrRefuse(new KIVPlayerClock(dev));
    if (out) *out = ClockObjectPtr;
}

void KIVPlayerClock::Dispose() {
    // Only the registered instance is shared and counted; any other clock of this family goes
    // at once.
    if (this == ClockObjectPtr) {
        if (NumUsers > 1) {
            --NumUsers;
            return;
        }
        NumUsers = 0;
        ClockObjectPtr = nullptr;
    }
    AObject::Dispose();
}

KIVPlayerClock* KIVPlayerClock::HoldForDevice(AAudioDev* dev) {
    DeviceHolds& h = CurrentHolds();
    KIVPlayerClock* clock = h.clock;
    if (clock && std::find(h.devices.begin(), h.devices.end(), dev) != h.devices.end()) return clock;
    if (!KIVPlayerClockExists()) {
        New(dev, &clock);
    } else {
        ++NumUsers;
    }
    h.clock = clock;
    h.devices.push_back(dev);
    if (!clock->GetAttachedKIV()) clock->AttachDevice(dev);
    return clock;
}

void KIVPlayerClock::ReleaseForDevice(AAudioDev* dev) {
    DeviceHolds& h = CurrentHolds();
    KIVPlayerClock* clock = h.clock;
    if (!clock) return;
    const auto it = std::find(h.devices.begin(), h.devices.end(), dev);
    const bool held = it != h.devices.end();
    if (held) h.devices.erase(it);
    const bool hooked = clock->AreHooksInstalled() && clock->iHookedDevice == dev;
    if (hooked || clock->GetAttachedKIV() == dev) {
        // The clock must not call into, or keep, a device that is going away: its callbacks and
        // its run end on that device, and it follows the next holder (or no device).
        (void)XCatchBarrier(kPlayerClockSource, __LINE__, [&] {
            if (hooked) clock->StopCBs();
            if (clock->GetAttachedKIV() == dev) clock->Stop();
        });
        if (clock->GetAttachedKIV() == dev) clock->AttachDevice(h.devices.empty() ? nullptr : h.devices.front());
    }
    if (held) clock->Dispose();
}

// ---- callbacks ----

void KIVPlayerClock::SetCBInfo(PlayerClockCBClient* client, int64_t num, int64_t den) {
    AAudioDev* dev = GetAttachedKIV();
    if (client) {
        if (!dev) XRaise("Clock has no Audio Device.");
        const int64_t spfDen = dev->GetDevParam(kivDevPar::SpfDen);
        const int64_t spfNum = dev->GetDevParam(kivDevPar::SpfNum);
        // The offset is a fraction num / den of one frame of samples: neither divisor may be 0.
        if (spfDen == 0) XRaise("KIV_CLOCK_ZERO_DIVISOR", XStr{"divisor"}, "KIV_DEVPAR_SPFDEN");
        if (den == 0) XRaise("KIV_CLOCK_ZERO_DIVISOR", XStr{"divisor"}, "den");
        const int64_t spfWide = spfDen == -1 ? -static_cast<int64_t>(static_cast<uint64_t>(spfNum)) : spfNum / spfDen;
        const int32_t spf = static_cast<int32_t>(spfWide);
        const kivInt128 offset = static_cast<kivInt128>(spf) * num / den;
        const int64_t clamped = offset > INT64_MAX ? INT64_MAX : offset < INT64_MIN ? INT64_MIN : static_cast<int64_t>(offset);
        dev->SetDevParam(kivDevPar::SampleOfst, SatInt32(clamped));
    } else if (dev) {
        dev->SetDevParam(kivDevPar::SampleOfst, 0);
    }
    APlayerClock::SetCBInfo(client, num, den);
}

void KIVPlayerClock::StartCBs() {
    AAudioDev* dev = GetAttachedKIV();
    if (!dev) XRaise("Clock has no Audio Device.");
    // Installing twice would make the clock its own previous hook.
    if (!AreHooksInstalled()) {
        StInterruptsOff gate;  // the device's interrupt sees the old hooks or the new, whole
        void* begContext = nullptr;
        void* endContext = nullptr;
        const kivIntCallback_t beg = dev->SetBegIntCallback(BeginIntLink, this, &begContext);
        iPrevBegContext.store(begContext);
        iPrevBegHook.store(beg);
        const kivIntCallback_t end = dev->SetEndIntCallback(EndIntLink, this, &endContext);
        iPrevEndContext.store(endContext);
        iPrevEndHook.store(end);
        iHookedDevice = dev;
        iHooksInstalled.store(true, std::memory_order_release);
    }
    dev->SetDevParam(kivDevPar::IntType, kivIntTimer);
    Start();
    SetCBsEnabled(true);
}

void KIVPlayerClock::StopCBs() {
    if (AreHooksInstalled()) {
        StInterruptsOff gate;
        iHookedDevice->SetBegIntCallback(iPrevBegHook.load(), iPrevBegContext.load(), nullptr);
        iHookedDevice->SetEndIntCallback(iPrevEndHook.load(), iPrevEndContext.load(), nullptr);
        iPrevBegHook.store(nullptr);
        iPrevEndHook.store(nullptr);
        iPrevBegContext.store(nullptr);
        iPrevEndContext.store(nullptr);
        iHookedDevice = nullptr;
        iHooksInstalled.store(false, std::memory_order_release);
    }
    Stop();
    SetCBsEnabled(false);
}

void KIVPlayerClock::SetTimerCB(PlayerClockCBClient* client, int64_t num, int64_t den) {
    if (client) {
        const bool hadClient = GetCBClient() != nullptr;
        SetCBInfo(client, num, den);
        if (!hadClient) StartCBs();
        SetCBsEnabled(true);
    } else {
        StopCBs();
        SetCBInfo(nullptr, num, den);
    }
}

void KIVPlayerClock::BeginIntLink(AAudioDev* dev, void* context, kivCBInfo_t* info) {
    KIVPlayerClock* clock = static_cast<KIVPlayerClock*>(context);
    if (PlayerClockCBClient* client = clock->GetCBClient()) client->ClockCallback();
    if (const kivIntCallback_t prev = clock->iPrevBegHook.load()) prev(dev, clock->iPrevBegContext.load(), info);
}

void KIVPlayerClock::EndIntLink(AAudioDev* dev, void* context, kivCBInfo_t* info) {
    KIVPlayerClock* clock = static_cast<KIVPlayerClock*>(context);
    if (const kivIntCallback_t prev = clock->iPrevEndHook.load()) prev(dev, clock->iPrevEndContext.load(), info);
}
