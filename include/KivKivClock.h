// KivKivClock: one player clock over the clocks of up to 32 devices. Transport and rate go to
// every sub-clock, queries to the master sub-clock, and a sub-clock can start late, by a timed
// message, to offset its device against the others.
#pragma once

#include <cstdint>

#include "KIVExport.h"
#include "KIVPlayerClock.h"
#include "Threads.h"

KIV_API_BEGIN

class KivKivClock : public KIVPlayerClock {
public:
    static constexpr int kMaxSubClocks = 32;

    // One sub-clock's record; it is also the message that starts the sub-clock late.
    class SubClockData : public Threads::Message {
    public:
        SubClockData();
        // Starts the sub-clock when it is still marked to run.
        int32_t MessageReceived() override;
        void Clear();

        KIVKernelClock* iSubClock;  // not owned
        uint8_t iRun;
        uint8_t iCallbacks;
        double iPlaySpeedRatio;
        uint8_t iDelayed;
        int32_t iMessageId;  // the pending timed start, 0 when none
    };

    explicit KivKivClock(AAudioDev* dev);

    // --- sub-clock management (configure while stopped) ---
    // Errors: "KIVKIVCLOCK_INVALID_FCN_WHILE_RUNNING", "KIVKIVCLOCK_BAD_INPUTS" (no array,
    // n < 1, a null clock, or this clock itself), "KIVKIVCLOCK_TOO_MANY_SUBCLOCKS" (the clocks
    // that fitted stay added).
    void AddSubClocks(KIVKernelClock** clocks, int n);
    void RemoveSubClocks();
    int GetNumSubClocks() const;
    int GetSubClockIndex(KIVKernelClock* clock) const;  // -1 when absent
    // Ignored while running; "KIVKIVCLOCK_INVALID_SUBCLOCKINDEX" outside 0 to count - 1.
    void MarkSubClockToRun(int index, unsigned char run, bool delayed);
    void SetClockPlaySpeedRatio(int index, double ratio);
    double GetClockPlaySpeedRatio(int index) const;
    // "KIVKIVCLOCK_CANT_SET_WHILE_RUNNING" for another master while running.
    void ChooseMasterSubClock(int index);
    int GetMasterSubClockIndex() const;  // -1 without a master
    KIVKernelClock* GetSubClock(int index) const;
    void SetIncrementalTimeMode(bool on);

    // --- overridden slots ---
    const char* ClassName() const override;
    bool IsInstanceOf(const char* name) const override;
    void TellTime(int64_t* out) override;                   // 12: the master's time
    void SetPlayOffset(int64_t offset) override;            // 13
    void SetPlayRate(double rate) override;                 // 15
    void InitTimeSlip() override;                           // 20
    void SetTimeSlip(int64_t us) override;                  // 21
    int64_t GetTimeSlip() const override;                   // 22
    void ResetSampleRate() override;                        // 23
    APlayerClock* GetDigitalSubsystemClock() override;      // 24
    // 25: "KIVKIVCLOCK_NO_CLOCK_FOR_CBCRITERIA" when no sub-clock would receive the client.
    void SetCBInfo(PlayerClockCBClient* client, int64_t a, int64_t b) override;
    void StartCBs() override;                               // 26
    void StopCBs() override;                                // 27
    void Setup(bool master) override;                       // 29
    void PreLoad(float mediaSampleRate) override;           // 30
    void PreSync() override;                                // 31
    void Cleanup(bool stopped) override;                    // 32
    double SequenceSeconds(double seconds) override;        // 33
    bool IsUnitySequenceSeconds() override;                 // 34
    double GetStartTime() override;                         // 35
    bool IsStarted() override;                              // 36
    uint32_t Start() override;                              // 37: "KIVKIVCLOCK_NO_MASTER_CLOCK"
    uint32_t Stop() override;                               // 39
    void SetMediaSampleRate(double rate) override;          // 41

protected:
    ~KivKivClock() override;

private:
    bool SubClockMeetsCBCriteria(const SubClockData& rec, PlayerClockCBClient* client) const;
    void checkIndex(int index) const;

    SubClockData iSubClocks[kMaxSubClocks];
    int32_t iNumSubClocks = 0;
    SubClockData* iMaster = nullptr;
    uint8_t iStaggeredStart = 0;
};

KIV_API_END
