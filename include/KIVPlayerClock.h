// KIVPlayerClock: the process's one registered audio player clock, which calls its client at
// the beginning of every device interrupt, chaining the device's hooks found before it.
#pragma once

#include <atomic>
#include <cstdint>

#include "AAudioDev.h"
#include "KIVExport.h"
#include "KIVKernelClock.h"

KIV_API_BEGIN

class KIVPlayerClock : public KIVKernelClock {
public:
    explicit KIVPlayerClock(AAudioDev* dev);

    // The registered instance, or null, and the number of its holders.
    static KIVPlayerClock* ClockObjectPtr;
    static int32_t NumUsers;

    // Creates and registers the instance on dev when none exists; otherwise hands out the
    // registered one, ignoring dev and leaving NumUsers alone. Raises "Audio clock has already
    // been created." when the statics disagree (no holder counted, but an instance set).
    static void New(AAudioDev* dev, KIVPlayerClock** out);

    // The device's own clock (AAudioDev::GetClock / Dispose). A device holds at most one count
    // of the registered instance: the first call counts it (creating the instance on dev when
    // there is none, or attaching a detached one to dev) and later calls return the same clock.
    // Release gives the count back; when the clock follows the device being released, its
    // callbacks and run are stopped first and it moves to another holding device, or to none.
    // The released device is no longer referenced by the registered clock afterwards.
    static KIVPlayerClock* HoldForDevice(AAudioDev* dev);
    static void ReleaseForDevice(AAudioDev* dev);

    // --- overridden slots ---
    void Dispose() override;                                    // 0: by count (registered)
    const char* ClassName() const override;                     // 4
    bool IsInstanceOf(const char* name) const override;         // 5
    size_t Size() const override;                               // 7
    void SetCBInfo(PlayerClockCBClient* client, int64_t num, int64_t den) override;  // 25
    void StartCBs() override;                                   // 26
    void StopCBs() override;                                    // 27
    void SetTimerCB(PlayerClockCBClient* client, int64_t num, int64_t den) override;  // 28

protected:
    ~KIVPlayerClock() override;  // 10: puts back hooks still installed

    static unsigned char RegisterKIVPlayerClock(KIVPlayerClock** clock);
    static unsigned char KIVPlayerClockExists();
    // Registers a new instance made by New (of this class or a derived one) or disposes of it
    // and raises when registration refuses.
    static void RegisterOrRefuse(KIVPlayerClock* made);

    // The device hooks: context is the clock.
    static void BeginIntLink(AAudioDev* dev, void* context, kivCBInfo_t* info);
    static void EndIntLink(AAudioDev* dev, void* context, kivCBInfo_t* info);

    bool AreHooksInstalled() const { return iHooksInstalled.load(std::memory_order_acquire); }

private:
    // Hooks and contexts found on the device at StartCBs; read on the interrupt path.
    std::atomic<kivIntCallback_t> iPrevBegHook{nullptr};
    std::atomic<kivIntCallback_t> iPrevEndHook{nullptr};
    std::atomic<void*> iPrevBegContext{nullptr};
    std::atomic<void*> iPrevEndContext{nullptr};
    // The device the hooks are installed on, while they are.
    std::atomic<bool> iHooksInstalled{false};
    AAudioDev* iHookedDevice = nullptr;
};

KIV_API_END
