// The FIFO registry: type codes and names, creation with the pluggable memory routines and the
// sample tap, every disposal form, the errors, and the play-side moves and input limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ACtrlBiFifo.h"
#include "ARecordLog.h"
#include "DeviceTestUtil.h"
#include "KIVbiFiFo.h"
#include "TestDevice.h"

using kivtest::CatchXError;
using kivtest::DeviceHolder;
using kivtest::TestDevice;

namespace {
// Memory routines that record what they were asked for.
struct MemLog {
    struct Call {
        size_t bytes;
        int row;
        unsigned short type;
        void* mem;
    };
    // Both lists share one record type; entries in frees carry 0 bytes because the free routine is
    // not told a size.
    std::vector<Call> allocs, frees;
    // Makes logAlloc answer null, as if memory had run out; the attempt is still logged.
    bool failAlloc = false;
};

// The context pointer is the MemLog given at registration. A request for 0 bytes is raised to 1,
// since malloc(0) may return null and would then look like a failed allocation.
void* logAlloc(size_t bytes, int row, unsigned short type, void* ctx) {
    MemLog* log = static_cast<MemLog*>(ctx);
    void* mem = log->failAlloc ? nullptr : std::malloc(bytes ? bytes : 1);
    log->allocs.push_back({bytes, row, type, mem});
    return mem;
}

// The pointer is noted before the memory is released, so tests can match it against the
// allocation.
void logFree(void* mem, int row, unsigned short type, void* ctx) {
    static_cast<MemLog*>(ctx)->frees.push_back({0, row, type, mem});
    std::free(mem);
}

// Routes FIFO memory through the log. The log must outlive the device, whose Dispose can still
// call logFree, so tests declare the log first.
TestDevice* makeLogged(MemLog& log, kivDevInfo_t info = TestDevice::DefaultInfo(2, 3)) {
    TestDevice* dev = TestDevice::MakeWith(info);
    dev->Restart();
    dev->SetBiFifoAllocRtn(logAlloc, &log);
    dev->SetBiFifoFreeRtn(logFree, &log);
    return dev;
}

// Fills n elements with a rising count and hands them over. An element holds one sample per
// channel, so 10 stereo elements write 20 floats, 0 to 19. The samples become available to a
// reader with AckGivePtr, not when they are written.
void giveSamples(TSbiFiFo<KIVfltSample>* f, int32_t n) {
    KIVfltSample* p = f->ReqGivePtr(n, 1);
    for (int32_t i = 0; i < n * f->GetSampsPerElem(); ++i) p[i] = static_cast<float>(i);
    f->AckGivePtr(p, n, 1);
}
}  // namespace

TEST(FifoRegistry, EveryTypeGetsItsClassAndName) {
    MemLog log;
    DeviceHolder dev(makeLogged(log));
    for (unsigned short type = 0; type < 40; ++type) {
        SCOPED_TRACE(type);
        // Types 0 and 20 hold audio samples; the other 38 hold control values.
        const bool samples = type == 0 || type == 20;
        KIVbiFiFoBase* f = dev->CreateBiFifo(2, samples ? 100 : 8, type, 2);
        ASSERT_NE(nullptr, f);
        char expect[64];
        // The format takes the row, here 2, and gives the name the new FIFO must report.
        std::snprintf(expect, sizeof expect, AAudioDev::FifoTypeNameFormat(type), 2);
        EXPECT_STREQ(expect, f->GetFifoName());
        EXPECT_EQ(f, dev->GetFifoLogElemPtr(2, type)->iFifo);
        EXPECT_EQ(samples, dev->GetSampleFiFo(2, type) != nullptr);
        // The typed accessors exclude each other: for one entry, one returns the FIFO and the
        // other null. Type 21 is an ARecordLog and is still reached through the control accessor.
        EXPECT_EQ(!samples, dev->GetCtrlFiFo(2, type) != nullptr);
        EXPECT_EQ(type == 21, dynamic_cast<ARecordLog*>(f) != nullptr);
        // 100 elements of two 4-byte floats make 800 bytes. A control element takes 32 bytes
        // whatever the channel count, so 8 of them make 256.
        EXPECT_EQ(samples ? 800 : 256, f->Size());
    }
    // Spelled out in full because the loop compares against the same format function and would not
    // notice wrong wording.
    EXPECT_STREQ("AutoPan Left FC %  2", dev->GetFifoLogElemPtr(2, kivFifoType::PlayPan6)->iFifo->GetFifoName());
    EXPECT_STREQ("RecPan Right SC % 2", dev->GetFifoLogElemPtr(2, kivFifoType::RecPan15)->iFifo->GetFifoName());
    // The first type past the table and the largest possible code both fall back to the general
    // format.
    EXPECT_STREQ("Special %d", AAudioDev::FifoTypeNameFormat(40));
    EXPECT_STREQ("Special %d", AAudioDev::FifoTypeNameFormat(65535));
    EXPECT_EQ(40u, log.allocs.size());
    dev->DisposeAllBiFifos();
    EXPECT_EQ(40u, log.frees.size());
    for (unsigned short type = 0; type < 40; ++type) EXPECT_EQ(nullptr, dev->GetBiFifo(2, type));
}

TEST(FifoRegistry, SampleFifoSizeDropsTheOddElement) {
    MemLog log;
    DeviceHolder dev(makeLogged(log));
    KIVbiFiFoBase* f = dev->CreateBiFifo(0, 1001, kivFifoType::PlaySamp, 2);
    ASSERT_EQ(1u, log.allocs.size());
    // 1001 is rounded down to 1000 elements, and 1000 * 2 channels * 4 bytes is 8000. The routine
    // is asked for the rounded size, not the requested one.
    EXPECT_EQ(8000u, log.allocs[0].bytes);
    EXPECT_EQ(0, log.allocs[0].row);
    EXPECT_EQ(0, log.allocs[0].type);
    EXPECT_EQ(8000, f->Size());
    EXPECT_EQ(8, f->GetElemSize());
    EXPECT_EQ(log.allocs[0].mem, dev->GetFifoLogElemPtr(0, kivFifoType::PlaySamp)->iMemory);
    dev->DisposeBiFifo(f, 0, kivFifoType::PlaySamp);
    ASSERT_EQ(1u, log.frees.size());
    // The free routine must receive the very pointer the allocation routine returned, along with
    // the same row and type.
    EXPECT_EQ(log.allocs[0].mem, log.frees[0].mem);
    EXPECT_EQ(0, log.frees[0].type);
}

TEST(FifoRegistry, RefusalsLeaveTheTableAsItWas) {
    MemLog log;
    DeviceHolder dev(makeLogged(log));  // 2 channels, 3 busses: rows 0-2
    // Occupies row 1, type 2, for the "already there" case and serves as the witness that refusals
    // leave existing entries alone.
    KIVbiFiFoBase* first = dev->CreateBiFifo(1, 16, kivFifoType::AutoGain, 1);
    struct Case {
        const char* name;
        int row;
        int32_t nElems;
        unsigned short type;
        int nChans;
        const char* code;
    } cases[] = {
        {"row below", -1, 16, 2, 1, "KIV_CHNL_BOUNDS"},
        {"row past the busses", 3, 16, 2, 1, "KIV_CHNL_BOUNDS"},
        {"type unsupported", 0, 16, 40, 1, "KIV_FIFO_BADTYPE"},
        {"already there", 1, 16, 2, 1, "KIV_FIFO_ALLOCD"},
        {"no channels", 0, 16, 0, 0, "KIV_FIFO_BADSIZE"},
        {"negative length", 0, -4, 2, 1, "KIV_FIFO_BADSIZE"},
        {"beyond 32 bits", 0, 0x40000000, 0, 8, "KIV_FIFO_BADSIZE"},
        {"large length, large negative channel count", 0, 1744699432, 0, -1610612737, "KIV_FIFO_BADSIZE"},
        {"2^31 bytes, one past the largest", 0, 0x20000000, 0, 1, "KIV_FIFO_BADSIZE"},
    };
    // The size limit is on bytes: 0x20000000 mono floats need 2^31, one more than a signed 32-bit
    // size can hold. In the negative-count case the full product is near -1.1e19, outside even 64
    // bits, so its sign cannot be trusted and the channel count has to be refused on its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.code, CatchXError([&] { dev->CreateBiFifo(c.row, c.nElems, c.type, c.nChans); }).Code());
    }
    // The one allocation belongs to the first FIFO, so refused requests never reached the memory
    // routine.
    EXPECT_EQ(1u, log.allocs.size());
    EXPECT_EQ(first, dev->GetBiFifo(1, kivFifoType::AutoGain));
    // Lookups refuse the same rows and types; the per-frame accessors answer null.
    EXPECT_STREQ("KIV_CHNL_BOUNDS", CatchXError([&] { dev->GetFifoLogElemPtr(3, kivFifoType::PlaySamp); }).Code());
    EXPECT_STREQ("KIV_FIFO_BADTYPE", CatchXError([&] { dev->GetFifoLogElemPtr(0, 40); }).Code());
    // Row 7 does not exist, yet the accessor returns null instead of raising an error as
    // GetFifoLogElemPtr does.
    EXPECT_EQ(nullptr, dev->GetCtrlFiFo(7, kivFifoType::AutoGain));
    EXPECT_EQ(nullptr, dev->GetSampleFiFo(1, kivFifoType::AutoGain));  // a control FIFO is not a sample FIFO
    EXPECT_FALSE(dev->IsBiFifoSupported(40));
    EXPECT_TRUE(dev->IsBiFifoSupported(39));
}

// Covers two failures at different steps: the memory arrives but the FIFO cannot be built, and the
// memory never arrives. Both must leave the entry empty.
TEST(FifoRegistry, FailedCreationReleasesWhatItObtained) {
    MemLog log;
    DeviceHolder dev(makeLogged(log));
    // One element rounds down to none: memory is obtained, the FIFO refuses the empty buffer.
    EXPECT_STREQ("AFIFO_BAD_BUFLEN", CatchXError([&] { dev->CreateBiFifo(0, 1, kivFifoType::PlaySamp, 2); }).Code());
    ASSERT_EQ(1u, log.allocs.size());
    ASSERT_EQ(1u, log.frees.size());
    // The memory obtained for the failed FIFO goes back through the matching free routine, so
    // nothing leaks.
    EXPECT_EQ(log.allocs[0].mem, log.frees[0].mem);
    EXPECT_EQ(nullptr, dev->GetFifoLogElemPtr(0, kivFifoType::PlaySamp)->iMemory);
    EXPECT_EQ(nullptr, dev->GetFifoLogElemPtr(0, kivFifoType::PlaySamp)->iFifo);
    // A routine that finds no memory surfaces as the FIFO's allocation error.
    log.failAlloc = true;
    XError e = CatchXError([&] { dev->CreateBiFifo(0, 100, kivFifoType::AutoGain, 1); });
    EXPECT_STREQ("CORE_MEM_ALLOC_FAILED", e.Code());
    // 100 control elements of 32 bytes each; the error reports the size that was asked for.
    EXPECT_EQ(3200, e.ContextInt32("int32 bytesRequested"));
    // Still the one free from the first failure: a null result is not passed to the free routine.
    EXPECT_EQ(1u, log.frees.size());
    EXPECT_EQ(nullptr, dev->GetFifoLogElemPtr(0, kivFifoType::AutoGain)->iFifo);
    // The entry is free for a later creation.
    log.failAlloc = false;
    // Uses the same row and type as the failed attempt, which would raise KIV_FIFO_ALLOCD if
    // anything had been left registered.
    EXPECT_NE(nullptr, dev->CreateBiFifo(0, 100, kivFifoType::AutoGain, 1));
}

TEST(FifoRegistry, DefaultRoutinesAreThePointerAllocator) {
    DeviceHolder dev(TestDevice::Make());
    KIVbiFiFoBase* f = dev->CreateBiFifo(1, 64, kivFifoType::RecSamp, 4);
    // 64 elements * 4 channels * 4 bytes.
    EXPECT_EQ(1024, f->Size());
    EXPECT_NE(nullptr, dev->GetFifoLogElemPtr(1, kivFifoType::RecSamp)->iMemory);
    dev->DisposeBiFifo(f, 1, kivFifoType::RecSamp);  // the sanitizer build checks the memory went back
    EXPECT_EQ(nullptr, dev->GetBiFifo(1, kivFifoType::RecSamp));
}

TEST(FifoRegistry, SampleTapSharesTheRecordMemory) {
    MemLog log;
    kivDevInfo_t info = TestDevice::DefaultInfo(2, 2);
    // Set in the info before the device is made. With it, a play FIFO created on a row that
    // already has a record FIFO is laid over the record memory.
    info.kivWantsSampleTap = 1;
    DeviceHolder dev(makeLogged(log, info));
    KIVbiFiFoBase* rec = dev->CreateBiFifo(0, 100, kivFifoType::RecSamp, 2);
    // The requested 5000 elements are not used; the tap takes the size of the record FIFO, as the
    // size check below shows.
    KIVbiFiFoBase* tap = dev->CreateBiFifo(0, 5000, kivFifoType::PlaySamp, 2);
    EXPECT_EQ(1u, log.allocs.size());
    // A null iMemory marks an entry that owns no memory, although its FIFO works on a buffer.
    EXPECT_EQ(nullptr, dev->GetFifoLogElemPtr(0, kivFifoType::PlaySamp)->iMemory);
    EXPECT_EQ(rec->Size(), tap->Size());
    // Samples given to the record FIFO are there to take from the tap.
    TSbiFiFo<KIVfltSample>* r = dev->GetSampleFiFo(0, kivFifoType::RecSamp);
    TSbiFiFo<KIVfltSample>* t = dev->GetSampleFiFo(0, kivFifoType::PlaySamp);
    giveSamples(r, 10);
    // The two FIFOs share memory but not positions, so the tap must be told that 10 more elements
    // have arrived. Nothing is copied.
    t->MoveGivePtr(10, 1);
    const KIVfltSample* p = t->ReqTakePtr(10, 1);
    // Equal addresses prove that both read the same buffer.
    EXPECT_EQ(p, r->ReqTakePtr(10, 1));
    dev->DisposeBiFifo(tap, 0, kivFifoType::PlaySamp);
    // Disposing of the tap leaves the shared memory alone; it is released with the record FIFO
    // below.
    EXPECT_TRUE(log.frees.empty());
    dev->DisposeBiFifo(rec, 0, kivFifoType::RecSamp);
    EXPECT_EQ(1u, log.frees.size());
    // Without a record FIFO on the row a play FIFO gets memory of its own.
    dev->CreateBiFifo(1, 100, kivFifoType::PlaySamp, 2);
    EXPECT_EQ(2u, log.allocs.size());
    EXPECT_NE(nullptr, dev->GetFifoLogElemPtr(1, kivFifoType::PlaySamp)->iMemory);
}

// The record FIFO owns the memory the tap reads, so the tap has to go first. Disposal by pointer
// and disposal by type both refuse until then.
TEST(FifoRegistry, RecordFifoUnderATapIsNotFreed) {
    MemLog log;
    kivDevInfo_t info = TestDevice::DefaultInfo(2, 2);
    info.kivWantsSampleTap = 1;
    DeviceHolder dev(makeLogged(log, info));
    KIVbiFiFoBase* rec = dev->CreateBiFifo(0, 100, kivFifoType::RecSamp, 2);
    KIVbiFiFoBase* tap = dev->CreateBiFifo(0, 100, kivFifoType::PlaySamp, 2);
    XError one = CatchXError([&] { dev->DisposeBiFifo(rec, 0, kivFifoType::RecSamp); });
    EXPECT_STREQ("KIV_FIFO_TAPPED", one.Code());
    EXPECT_EQ(0, one.ContextInt32("int32 row"));
    XError all = CatchXError([&] { dev->DisposeBiFifosOfType(kivFifoType::RecSamp); });
    EXPECT_STREQ("KIV_FIFO_TAPPED", all.Code());
    // The refused calls leave the record FIFO registered and its memory in place.
    EXPECT_EQ(rec, dev->GetBiFifo(0, kivFifoType::RecSamp));
    EXPECT_TRUE(log.frees.empty());
    dev->DisposeBiFifo(tap, 0, kivFifoType::PlaySamp);
    // The same call that was refused above succeeds once the tap is gone.
    dev->DisposeBiFifosOfType(kivFifoType::RecSamp);
    EXPECT_EQ(1u, log.frees.size());
}

TEST(FifoRegistry, DisposalForms) {
    MemLog log;
    DeviceHolder dev(makeLogged(log));
    // Three types on three rows give nine FIFOs, the total the free counts below work toward.
    for (int row = 0; row < 3; ++row)
        for (unsigned short type : {0, 2, 21}) dev->CreateBiFifo(row, 16, type, 1);
    KIVbiFiFoBase* f = dev->GetBiFifo(1, kivFifoType::AutoGain);
    // A pointer that is not the registered one changes nothing.
    EXPECT_STREQ("KIV_FIFO_DSPSERR", CatchXError([&] { dev->DisposeBiFifo(dev->GetBiFifo(0, kivFifoType::AutoGain), 1, 2); }).Code());
    // Null is accepted for an empty entry but not for an occupied one, where it does not match the
    // registered FIFO.
    EXPECT_STREQ("KIV_FIFO_DSPSERR", CatchXError([&] { dev->DisposeBiFifo(nullptr, 1, kivFifoType::AutoGain); }).Code());
    EXPECT_STREQ("KIV_CHNL_BOUNDS", CatchXError([&] { dev->DisposeBiFifo(f, 3, kivFifoType::AutoGain); }).Code());
    EXPECT_STREQ("KIV_FIFO_BADTYPE", CatchXError([&] { dev->DisposeBiFifosOfType(40); }).Code());
    EXPECT_EQ(f, dev->GetBiFifo(1, kivFifoType::AutoGain));
    EXPECT_TRUE(log.frees.empty());
    // Disposing of an empty entry with a null pointer is harmless.
    EXPECT_NO_THROW(dev->DisposeBiFifo(nullptr, 1, kivFifoType::PlayPan1));
    dev->DisposeBiFifosOfType(kivFifoType::AutoGain);
    // One free per row; the other two types stay, as the loop below confirms for PlaySamp.
    EXPECT_EQ(3u, log.frees.size());
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(nullptr, dev->GetBiFifo(row, kivFifoType::AutoGain));
        EXPECT_NE(nullptr, dev->GetBiFifo(row, kivFifoType::PlaySamp));
    }
    dev->DisposeAllBiFifos();
    // The three freed earlier plus the six that were left.
    EXPECT_EQ(9u, log.frees.size());
    dev->CreateBiFifo(0, 16, kivFifoType::AutoLfe, 1);  // the device's Dispose frees what is left
}

TEST(FifoRegistry, MaxProcSampsCountsPlayClipAndRecordRoom) {
    DeviceHolder dev(TestDevice::Make(2, 2));
    dev->Restart();
    // With no FIFOs and no device limit in the way, the request comes back unchanged.
    EXPECT_EQ(0x7FFFFFFF, dev->GetMaxProcSamps(0x7FFFFFFF, 1));
    EXPECT_EQ(500, dev->GetMaxProcSamps(500, 1));
    dev->SetDevParam(kivDevPar::MaxProcSamps, 400);
    EXPECT_EQ(400, dev->GetMaxProcSamps(0x7FFFFFFF, 1));
    // Lifts the device limit again, so the FIFOs decide the results from here on.
    dev->SetDevParam(kivDevPar::MaxProcSamps, 0x7FFFFFFF);

    dev->CreateBiFifo(0, 1000, kivFifoType::PlaySamp, 2);
    giveSamples(dev->GetSampleFiFo(0, kivFifoType::PlaySamp), 600);
    EXPECT_EQ(600, dev->GetMaxProcSamps(0x7FFFFFFF, 1));
    // Nothing has been taken yet, so there is nothing behind the read position to play in reverse.
    EXPECT_EQ(0, dev->GetMaxProcSamps(0x7FFFFFFF, -1));
    // Clip gain counts in samples; automation gain does not count at all.
    dev->CreateBiFifo(1, 8, kivFifoType::ClipGain, 1);
    // One control value that spans 350 samples. The result is the smallest limit, so it drops from
    // 600 to 350.
    dev->GetCtrlFiFo(1, kivFifoType::ClipGain)->GiveValue({350, 0x20000000, 0x20000000, {0, 0, 0, 0, 0}}, 1);
    dev->CreateBiFifo(1, 8, kivFifoType::AutoGain, 1);
    // Spans just 10 samples, so the limit would fall to 10 if automation gain were counted.
    dev->GetCtrlFiFo(1, kivFifoType::AutoGain)->GiveValue({10, 0, 0, {0, 0, 0, 0, 0}}, 1);
    EXPECT_EQ(350, dev->GetMaxProcSamps(0x7FFFFFFF, 1));
    // A record FIFO limits by the room it has.
    dev->CreateBiFifo(0, 200, kivFifoType::RecSamp, 1);
    // The empty record FIFO of 200 elements has room for 197, which is below the 350 of the clip
    // gain.
    EXPECT_EQ(197, dev->GetMaxProcSamps(0x7FFFFFFF, 1));
    EXPECT_STREQ("AFIFO_ILL_DIRVAL", CatchXError([&] { dev->GetMaxProcSamps(0x7FFFFFFF, 0); }).Code());
}

TEST(FifoRegistry, MovePlayFifosMovesThePlaySideOnly) {
    DeviceHolder dev(TestDevice::Make(2, 2));
    dev->Restart();
    dev->CreateBiFifo(1, 1000, kivFifoType::PlaySamp, 2);
    dev->CreateBiFifo(1, 8, kivFifoType::AutoGain, 1);
    dev->CreateBiFifo(1, 1000, kivFifoType::RecSamp, 2);
    TSbiFiFo<KIVfltSample>* play = dev->GetSampleFiFo(1, kivFifoType::PlaySamp);
    TSbiFiFo<KIVfltSample>* rec = dev->GetSampleFiFo(1, kivFifoType::RecSamp);
    ACtrlBiFifo* gain = dev->GetCtrlFiFo(1, kivFifoType::AutoGain);
    giveSamples(play, 500);
    giveSamples(rec, 500);
    // A single value covering 400 samples, so a move can end in the middle of it.
    gain->GiveValue({400, 0, 400, {0, 0, 0, 0, 0}}, 1);
    dev->MovePlayFifos(300);
    // Of 500 samples, 300 have moved from ahead of the read position to behind it, where they can
    // be reached in reverse.
    EXPECT_EQ(200, play->AvailToTake(1));
    EXPECT_EQ(300, play->AvailToTake(-1));
    // The control FIFO counts in samples too: 400 - 300 leaves 100 of its value.
    EXPECT_EQ(100, gain->AvailToTake(1));
    // The record FIFO sits on the same row and keeps its 500, since the move applies to the play
    // side.
    EXPECT_EQ(500, rec->AvailToTake(1));
    // A negative count moves back and restores what was taken: 200 + 100 for the samples and 100 +
    // 100 for the gain.
    dev->MovePlayFifos(-100);
    EXPECT_EQ(300, play->AvailToTake(1));
    EXPECT_EQ(200, gain->AvailToTake(1));
    // More than a FIFO holds is the FIFO's error; on the interrupt path it is deferred.
    EXPECT_STREQ("AFIFO_TAKE_UNDERRUN", CatchXError([&] { dev->MovePlayFifos(350); }).Code());
}
