// The FIFOs on the interrupt path allocate nothing: every give, take, query and move of the
// sample FIFO, the control-value FIFO and the record log, in both directions.
#include <gtest/gtest.h>

#include <vector>

#include "ACtrlBiFifo.h"
#include "ARecordLog.h"
#include "AllocCounter.h"
#include "KIVbiFiFo.h"

// Cycles the FIFOs through 200 rounds each inside an allocation count that must end at zero. Their
// memory comes from vectors made beforehand and is handed over as raw bytes, so those vectors must
// outlive the FIFOs. Results are summed into a sink, which keeps the queries in use and shows that
// they returned something. Flushes at intervals make room for the later rounds.
TEST(FifoRealtime, SampleFifoAllocatesNothing) {
    std::vector<KIVfltSample> mem(2 * 256);
    TSbiFiFo<KIVfltSample> f(reinterpret_cast<char*>(mem.data()), 256 * 8, 8);
    f.SetFifoName("PlaySamp 0");
    int64_t sink = 0;
    kivtest::AllocScope s;
    for (int round = 0; round < 200; ++round) {
        sink += f.AvailToGive(1) + f.AvailToGive(-1) + f.MaxGiveReq(1) + f.MaxGiveReq(-1);
        KIVfltSample* p = f.ReqGivePtr(f.MaxGiveReq(1) > 40 ? 40 : f.MaxGiveReq(1), 1);
        for (int i = 0; i < 20; ++i) p[i] = float(i);
        KIVfltSample* q = f.ReqExtGivePtr(0, 1);
        KIVfltSample* second = nullptr;
        int32_t wrap = 0;
        f.ReqExtDualGivePtr(1, 1, &second, &wrap);
        // Acknowledges what the request left outstanding, so the count stays right when fewer than
        // 40 elements were granted.
        f.AckGivePtr(p, f.OutstandingElems(), 1);
        f.MoveGivePtr(2, 1);
        sink += f.NFilled() + f.AvailToTake(1) + f.ElemsInFifo(-1) + f.MaxTakeReq(1) + f.MaxOffsetTakeReq(3, 1) +
                f.GetSampsPerElem() + f.Size() + (q != nullptr);
        const int32_t n = f.MaxTakeReq(1);
        KIVfltSample* t = f.ReqTakePtr(n, 1);
        sink += int64_t(t[0]);
        f.AckTakePtr(t, n, 1);
        // The backward steps reach up to three elements behind the take position, so they run only
        // when at least four are there. The two moves of 3 cancel out.
        if (f.AvailToTake(-1) >= 4) {
            f.ReqOffsetTakePtr(1, 2, -1);
            f.MoveTakePtr(3, -1);
            f.MoveTakePtr(3, 1);
        }
        KIVfltSample* r = f.ReqGivePtr(1, -1);
        f.AckGivePtr(r, 1, -1);
        f.MoveGivePtr(1, -1);
        f.FlushElemsInDir(0, -1);
        if (round % 50 == 49) f.Flush();
    }
    EXPECT_EQ(0, s.Count());
    EXPECT_NE(0, sink);
}

TEST(FifoRealtime, ControlFifoAndRecordLogAllocateNothing) {
    std::vector<ctrlValue_t> mem(64), logMem(64);
    // 64 entries of 32 bytes each, matching the vector of 64 control values.
    ACtrlBiFifo f(reinterpret_cast<char*>(mem.data()), 64 * 32);
    ARecordLog log(reinterpret_cast<char*>(logMem.data()), 64 * 32);
    int64_t sink = 0;
    kivtest::AllocScope s;
    for (int round = 0; round < 200; ++round) {
        ctrlValue_t v{};
        v.numSamps = 64;
        v.begValue = round;
        v.endValue = round + 64;
        f.GiveValue(v, 1);
        f.GiveValue(v, 1);
        sink += f.AvailToTake(1) + f.AvailToTake(-1) + f.MaxTakeReq(1) + f.NFilled() + f.AvailToGive(1);
        ctrlValue_t a = f.TakeValue(f.MaxTakeReq(1) / 2, 1);
        ctrlValue_t b = f.TakeValue(f.MaxTakeReq(-1), -1);
        sink += a.begValue + b.endValue;
        // The moves add up to 100 - 30 + 58 = 128 samples forward, the length of the two 64-sample
        // values given in each round.
        f.MoveTakePtr(100, 1);
        f.MoveTakePtr(30, -1);
        f.MoveTakePtr(58, 1);
        // Keeps room for the next round's two gives.
        if (f.AvailToGive(1) < 4) f.Flush();

        log.LogSamps(32, uint8_t(round & 1));
        log.LogSamps(16, uint8_t(round & 1));
        // 20 + 28 takes back exactly the 32 + 16 samples logged, but in pieces that match neither
        // record, so a record has to be split.
        sink += log.UnlogSamps(20) + log.UnlogSamps(28);
        if (log.AvailToGive(1) < 4) log.Flush();
    }
    EXPECT_EQ(0, s.Count());
    EXPECT_NE(0, sink);
}
