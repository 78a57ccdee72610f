// The process-wide listener registries of the device class and the device shell functions.
#include "KIVShell.h"

#include <algorithm>
#include <vector>

#include "XError.h"

namespace {
constexpr const char* kShellSource = "..\\..\\src\\KIVShell";

// Created on first use by any registry call and never destroyed, so that listeners may leave
// during static destruction.
template <class L>
std::vector<L*>*& registry() {
    // Each listener type gets its own instantiation and so its own list. The pointer starts as a
    // constant null, so it is usable even from another file's static initialisers.
    static std::vector<L*>* list = nullptr;
    return list;
}

template <class L>
bool installListener(L* l) {
    // A reference to the shared pointer itself: assigning a new vector through a copy would leave
    // the registry empty.
    std::vector<L*>*& list = registry<L>();
    if (!list) list = new std::vector<L*>();
    // A null or already installed listener is refused, so each one is called once per notification
    // and a single removal is enough.
    if (!l || std::find(list->begin(), list->end(), l) != list->end()) return false;
    list->push_back(l);
    return true;
}

template <class L>
bool removeListener(L* l) {
    std::vector<L*>*& list = registry<L>();
    if (!list) list = new std::vector<L*>();
    if (!l) return false;
    auto it = std::find(list->begin(), list->end(), l);
    if (it == list->end()) return false;
    list->erase(it);
    return true;
}

// Monitor phase successors: 0 -> 3 -> 2 -> 1 -> 0.
const int32_t kNextPhase[4] = {3, 0, 1, 2};

int32_t busCount(AAudioDev* dev) { return dev->GetDevInfo().kivNBusses; }
}  // namespace

bool AAudioDev::InstallBusParamListener(BusParamListener* l) { return installListener(l); }
bool AAudioDev::RemoveBusParamListener(BusParamListener* l) { return removeListener(l); }
bool AAudioDev::InstallAudioRateLockListener(AudioRateLockListener* l) { return installListener(l); }
bool AAudioDev::RemoveAudioRateLockListener(AudioRateLockListener* l) { return removeListener(l); }

// Listeners are called by index so that one removing itself from the list cannot invalidate
// the walk.
void AAudioDev::NotifyAudioRateLockChanged(SampleRateInfo_t info) {
    std::vector<AudioRateLockListener*>* list = registry<AudioRateLockListener>();
    if (!list) return;
    // size() is read again on every pass, so a listener installed by a callback is also called in
    // this walk.
    for (size_t i = 0; i < list->size(); ++i) (*list)[i]->AudioRateLockChanged(info);
}

void AAudioDev::NotifyBusParamChanged(int bus, int32_t param, int32_t value) {
    std::vector<BusParamListener*>* list = registry<BusParamListener>();
    if (!list) return;
    for (size_t i = 0; i < list->size(); ++i) (*list)[i]->BusParamChanged(bus, param, value);
}

// Bus b is reported in bit b % 32, so buses 32 apart share a bit, which is set when either has
// RecEnable on.
int32_t KIVGetRecEnbl(AAudioDev* dev) {
    const int32_t n = busCount(dev);
    uint32_t mask = 0;
    for (int32_t b = 0; b < n; ++b)
        if (dev->GetBusParam(b, kivBusPar::RecEnable) != 0) mask |= 1u << (b % 32);
    return static_cast<int32_t>(mask);
}

void KIVSetRecEnbl(AAudioDev* dev, int32_t mask) {
    const uint32_t cur = static_cast<uint32_t>(KIVGetRecEnbl(dev));
    const uint32_t want = static_cast<uint32_t>(mask);
    const int32_t n = busCount(dev);
    for (int32_t b = 0; b < n; ++b) {
        const uint32_t bit = 1u << (b % 32);
        // Only buses whose bit differs are written. With the current mask at binary 0011 and 0110
        // wanted, bus 0 is switched off, bus 2 is switched on and bus 1 is left alone, its
        // PassthruB included.
        if ((cur & bit) == (want & bit)) continue;
        const int32_t on = (want & bit) ? 1 : 0;
        dev->SetBusParam(b, kivBusPar::RecEnable, on);
        dev->SetBusParam(b, kivBusPar::PassthruB, on);
    }
}

// Reports a failed parameter change as 0 instead of letting the exception reach the caller.
unsigned char KIVSetSampleRate(AAudioDev* dev, int32_t rate) {
    try {
        dev->SetDevParam(kivDevPar::SRate, rate);
        return 1;
    } catch (...) {
        // Has to run inside the handler, because it builds the error from the exception being
        // handled.
        const XError err = XErrorFromCurrentException(kShellSource, __LINE__);
        StSetCurrentException current(&err);
        return 0;
    }
}

// Counts flags, not buses: a bus with both PassthruA and PassthruB on adds two. Three input buses
// can give 0 to 6, and a count of zero gives 0.
int32_t KIVPassthroughBitCounter(AAudioDev* dev) {
    const int64_t n = dev->GetDevParam(kivDevPar::NCurrentInputBusses);
    int32_t total = 0;
    for (int64_t b = 0; b < n; ++b) {
        if (dev->GetBusParam(static_cast<int>(b), kivBusPar::PassthruA) != 0) ++total;
        if (dev->GetBusParam(static_cast<int>(b), kivBusPar::PassthruB) != 0) ++total;
    }
    return total;
}

// Walks the device through the phases one step at a time instead of jumping to the target. Going
// from 0 to 1 writes 3, 2 and 1; a target equal to the current phase writes nothing. The cycle
// visits all four phases, so three steps at most are needed.
void KIVPasshroughPhaseTransition(AAudioDev* dev, kivMonitorPhases_t target) {
    const int32_t want = static_cast<int32_t>(target);
    // Checked before the device is touched: the loop below could never reach a target outside 0 to
    // 3.
    if (want < 0 || want > 3) XRaise("KIV_MONPHASE_BOUNDS", XInt32{"target"}, want);
    const int64_t start = dev->GetDevParam(kivDevPar::MonitorPhase);
    // The phase read from the device indexes kNextPhase, so it must be in range as well.
    if (start < 0 || start > 3)
        XRaise("KIV_MONPHASE_BOUNDS", XInt32{"phase"}, static_cast<int32_t>(start));
    int32_t cur = static_cast<int32_t>(start);
    while (cur != want) {
        const int32_t next = kNextPhase[cur];
        dev->SetDevParam(kivDevPar::MonitorPhase, next);
        // Read back so that the walk goes on only from a phase the device really took. On a
        // mismatch the steps already made are not undone.
        const int64_t found = dev->GetDevParam(kivDevPar::MonitorPhase);
        if (found != next)
            XRaise("KIVPasshroughPhaseTransition Failed to make transition\n", XInt32{"expected"}, next,
                   XInt32{"found"}, static_cast<int32_t>(found));
        cur = next;
    }
}
