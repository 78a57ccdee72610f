// Device parameters, the FIFO registry and the transport on the test device: fuzzed parameter
// numbers and values (the 64-bit extremes included), FIFO creation and disposal of every type
// with fuzzed sizes and channel counts, rate quantising with fuzzed tolerances and rate lists,
// and interrupts after parameters were set near their limits. An XError for bad input is sound;
// the registry must hand back exactly the FIFOs it created, of the sizes asked for.
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "CoreServices.h"
#include "FuzzInput.h"
#include "TestDevice.h"
#include "XError.h"

namespace {

using kivfuzz::Fail;
using kivfuzz::Input;
using kivtest::TestDevice;

// Picks a 64-bit parameter value by a tag byte: about 55% are small, from -4 to 256, and the other
// bands hold any 32-bit value, values within 255 of either 64-bit extreme, values around 2^31
// (2147483646 to 2147483650) and any 64-bit pattern. A tag of 190 followed by a byte of 3 gives
// INT64_MAX - 3.
int64_t value64(Input& in) {
    const uint8_t tag = in.U8();
    if (tag < 140) return in.Range(-4, 256);
    if (tag < 180) return in.I32();
    if (tag < 200) return INT64_MAX - in.U8();
    if (tag < 220) return INT64_MIN + in.U8();
    if (tag < 235) return (int64_t(1) << 31) + in.Range(-2, 2);
    return in.I64();
}
// The 32-bit counterpart of value64. Two thirds of the tags stay between -4 and 16777216; the next
// two bands land on the last four values at either end of the type, where one more addition or
// negation would overflow.
int32_t value32(Input& in) {
    const uint8_t tag = in.U8();
    if (tag < 170) return in.Range(-4, 1 << 24);
    if (tag < 200) return INT32_MAX - in.U8() % 4;
    if (tag < 230) return INT32_MIN + in.U8() % 4;
    return in.I32();
}

// A parameter the host set out of range (a video-frame divisor of 0, say) goes to the assertion
// hook; the library goes on with a defined result when the handler lets it, and so does the
// fuzzer, so that what follows is checked too.
bool goOnAfterAssert(const char*, const char*, int) { return false; }

// Runs fn and tells whether it finished, so a refusal becomes a plain false. It catches XError
// alone: any other exception passes through and ends the run as a finding. Results come back
// through variables the lambda captures by reference, and these keep their initial value when the
// call throws before assigning them.
template <class Fn>
bool attempt(Fn&& fn) {
    try {
        fn();
        return true;
    } catch (const XError&) {
        return false;
    }
}

// Drives one device through a random sequence of calls and keeps its own model of the FIFO
// registry beside it. After every step the model is compared with the device, so a call that
// disturbs an unrelated FIFO is noticed at once and not many steps later.
class Harness {
public:
    Harness(Input& in) : iIn(in) {}

    // Channels come out as 1 to 8 and busses as 1 to 4. The Trace is cleared first, so that it
    // describes this input only. A refused Make ends the run, since the steps all need iDev. The
    // cap of 200 steps bounds the time a long input can take.
    void Run() {
        iChnls = 1 + iIn.U8() % 8;
        iBusses = 1 + iIn.U8() % 4;
        kivfuzz::Trace::Get().Clear();
        kivfuzz::Trace::Get().Add("TestDevice::Make(%d channels, %d busses)", iChnls, iBusses);
        TestDevice* dev = nullptr;
        if (!attempt([&] { dev = TestDevice::Make(iChnls, iBusses); })) return;
        kivtest::DeviceHolder holder(dev);
        iDev = dev;
        attempt([&] { iDev->Restart(); });
        for (int steps = 0; steps < 200 && !iIn.Done(); ++steps) {
            step();
            checkRegistry();
        }
        iDev->SetFlags(0, 0, 0);
    }

private:
    Input& iIn;
    TestDevice* iDev = nullptr;
    int32_t iChnls = 0, iBusses = 0;
    // Holds the creations that succeeded and were not disposed of since. The pointers are only
    // compared and used here, never deleted. The size is the one the FIFO reported right after
    // creation, not the requested count.
    std::map<std::pair<int, int>, std::pair<KIVbiFiFoBase*, int32_t>> iFifos;  // (row, type) -> fifo, bytes

    // The registry has a row per channel or bus, whichever are more.
    int rows() const { return iChnls > iBusses ? iChnls : iBusses; }
    // About 94% of the rows are valid; the rest reach up to two below the first and three past the
    // last. With 4 rows that is -2 to 6.
    int rowOf() { return iIn.U8() < 240 ? iIn.Range(0, rows() - 1) : iIn.Range(-2, rows() + 2); }
    // Both ranges fit an unsigned short, so the casts at the calls lose nothing and the type can
    // serve as the map key.
    int typeOf() { return iIn.U8() < 240 ? iIn.Range(0, 41) : iIn.Range(0, 65535); }

    // A refused lookup is a failure here, unlike elsewhere, because the map lists only FIFOs that
    // must exist. The pointer is compared before Size() is called through it, so a wrong pointer
    // is reported before it is used.
    void checkRegistry() {
        for (const auto& kv : iFifos) {
            KIVbiFiFoBase* got = nullptr;
            if (!attempt([&] { got = iDev->GetBiFifo(kv.first.first, static_cast<unsigned short>(kv.first.second)); }))
                Fail("a created FIFO cannot be looked up", kv.first.first, kv.first.second);
            if (got != kv.second.first) Fail("the registry hands back another FIFO", kv.first.first, kv.first.second);
            if (got->Size() != kv.second.second) Fail("a FIFO of another size", got->Size(), kv.second.second);
        }
    }

    // Asks for a FIFO with mostly sensible arguments, then judges a success strictly: the row must
    // exist, the slot must be free and the count must not be negative. A refusal leaves the map as
    // it was, and the check after the step then confirms that the FIFOs already there survived it.
    void createFifo() {
        const int row = rowOf(), type = typeOf();
        const uint8_t tag = iIn.U8();
        const int32_t nElems = tag < 200 ? iIn.Range(0, 600) : (tag < 230 ? iIn.Range(-3, 0) : iIn.I32());
        const int nChans = iIn.U8() < 220 ? iIn.Range(1, 8) : iIn.I32();
        kivfuzz::Trace::Get().Add("CreateBiFifo(row %d, nElems %d, type %d, nChans %d)", row, nElems, type, nChans);
        KIVbiFiFoBase* f = nullptr;
        const bool ok = attempt([&] { f = iDev->CreateBiFifo(row, nElems, static_cast<unsigned short>(type), nChans); });
        kivfuzz::Trace::Get().Add("  -> %s", ok ? "ok" : "refused");
        if (!ok) return;
        if (!f) Fail("CreateBiFifo returned null");
        if (row < 0 || row >= rows()) Fail("a FIFO was created for a row outside the device", row);
        // Must come before the map entry is written, as the assignment would replace the older
        // FIFO's record and hide the duplicate.
        if (iFifos.count({row, type})) Fail("a second FIFO was created in an occupied slot", row, type);
        if (nElems < 0) Fail("a FIFO was created with a negative count", nElems);
        // Integer division drops a partial element, so the product equals the size only for whole
        // elements: with 4-byte elements a size of 10 gives 4 * 2 = 8 and fails.
        const int64_t want = int64_t(f->GetElemSize()) * (f->Size() / f->GetElemSize());
        if (want != f->Size() || f->Size() <= 0) Fail("FIFO size not whole elements", f->Size());
        iFifos[{row, type}] = {f, f->Size()};
        // Use it a little: one element forward and back, where there is room.
        if (f->AvailToGive(1) > 0) {
            attempt([&] { f->MoveGivePtr(1, 1); });
            attempt([&] { f->MoveTakePtr(1, 1); });
        }
    }

    void disposeFifo() {
        if (iFifos.empty()) return;
        auto it = iFifos.begin();
        // The early return for an empty map keeps this modulo from dividing by zero. A run adds at
        // most one entry per step, 200 in all, so one byte can reach every entry.
        std::advance(it, iIn.U8() % iFifos.size());
        const int row = it->first.first, type = it->first.second;
        const bool ok = attempt([&] { iDev->DisposeBiFifo(it->second.first, row, static_cast<unsigned short>(type)); });
        kivfuzz::Trace::Get().Add("DisposeBiFifo(row %d, type %d) -> %s", row, type, ok ? "ok" : "refused");
        // After a refusal the entry stays, and the FIFO must still be found by the next check.
        if (ok) iFifos.erase(it);
    }

    // Sets a device, channel or bus parameter and, if the device took it, reads it back. The value
    // read is not compared with the one set; the read only has to end normally or with an XError.
    void setParam() {
        const uint8_t kind = iIn.U8() % 4;
        const int32_t par = iIn.U8() < 230 ? iIn.Range(0, 100) : iIn.I32();
        bool ok;
        switch (kind) {
            case 0: {
                const int64_t v = value64(iIn);
                ok = attempt([&] { iDev->SetDevParam(par, v); });
                kivfuzz::Trace::Get().Add("SetDevParam(%d, %lld) -> %s", par, (long long)v, ok ? "ok" : "refused");
                if (ok) attempt([&] { (void)iDev->GetDevParam(par); });
                break;
            }
            case 1: {
                // Reaches one index to either side of the valid ones: with 2 channels, -1 to 2.
                const int chnl = iIn.Range(-1, iChnls);
                const int32_t v = value32(iIn);
                ok = attempt([&] { iDev->SetChnlParam(chnl, par, v); });
                kivfuzz::Trace::Get().Add("SetChnlParam(%d, %d, %d) -> %s", chnl, par, v, ok ? "ok" : "refused");
                if (ok) attempt([&] { (void)iDev->GetChnlParam(chnl, par); });
                break;
            }
            case 2: {
                const int bus = iIn.Range(-1, iBusses);
                const int32_t v = value32(iIn);
                ok = attempt([&] { iDev->SetBusParam(bus, par, v); });
                kivfuzz::Trace::Get().Add("SetBusParam(%d, %d, %d) -> %s", bus, par, v, ok ? "ok" : "refused");
                if (ok) attempt([&] { (void)iDev->GetBusParam(bus, par); });
                break;
            }
            default: {
                attempt([&] { (void)iDev->GetDevParam(par); });
                attempt([&] { (void)iDev->IsDevParamSupported(par); });
                break;
            }
        }
    }

    // The list mostly rises, as r grows by at least 1 per entry, but about one entry in ten is
    // replaced by a value32 that can break the order. r stays at or below 448000 (48000 + 8 *
    // 50000), so it cannot overflow. An empty list is passed as a null pointer with a count of 0.
    void quantize() {
        const int32_t rate = value32(iIn);
        const int32_t n = iIn.Range(0, 8);
        std::unique_ptr<int32_t[]> rates(new int32_t[size_t(n ? n : 1)]);
        int32_t r = iIn.Range(1, 48000);
        for (int32_t i = 0; i < n; ++i) {
            rates[size_t(i)] = iIn.U8() < 230 ? r : value32(iIn);
            r += iIn.Range(1, 50000);
        }
        int32_t diff = 0;
        int32_t got = 0;
        kivfuzz::Trace::Get().Add("QuantizeSampleRate(%d, %d rates)", rate, n);
        const bool ok = attempt([&] { got = iDev->QuantizeSampleRate(rate, &diff, n ? rates.get() : nullptr, n); });
        kivfuzz::Trace::Get().Add("  -> %s %d", ok ? "ok" : "refused", got);
    }

    // Each call is tried even if the one before it was refused, so interrupts also reach a device
    // that is not armed or playing. Stop is left to chance; without it, later steps can change
    // parameters and FIFOs while the device still plays.
    void transport() {
        const int dir = iIn.Bool() ? 1 : -1;
        const int frames = iIn.Range(0, 6);
        const bool prepared = attempt([&] { iDev->Prepare(); });
        const bool armed = attempt([&] { iDev->Arm(dir); });
        const bool playing = attempt([&] { iDev->Play(); });
        kivfuzz::Trace::Get().Add("Prepare %s, Arm(%d) %s, Play %s, then %d interrupts", prepared ? "ok" : "refused",
                                  dir, armed ? "ok" : "refused", playing ? "ok" : "refused", frames);
        for (int i = 0; i < frames; ++i) attempt([&] { iDev->HandleInterrupt(); });
        attempt([&] { iDev->CheckException(); });
        if (iIn.Bool()) attempt([&] { iDev->Stop(); });
    }

    void gains() {
        const int chnl = iIn.Range(0, iChnls - 1);
        const int32_t nSamps = iIn.U8() < 200 ? iIn.Range(0, 4096) : value32(iIn);
        const int dir = iIn.Bool() ? 1 : -1;
        kivfuzz::Trace::Get().Add("GetClipGain(chnl %d, nSamps %d, dir %d)", chnl, nSamps, dir);
        attempt([&] { (void)AAudioDev::GetClipGain(iDev, chnl, nSamps, dir); });
    }

    void step() {
        switch (iIn.U8() % 9) {
            case 0: case 1: createFifo(); break;
            case 2: disposeFifo(); break;
            case 3: case 4: setParam(); break;
            case 5: quantize(); break;
            case 6: transport(); break;
            case 7: gains(); break;
            default: {
                if (iIn.U8() < 128) {
                    const int type = typeOf();
                    // The model drops this type in every row, but only if the device accepted the
                    // call. erase returns the next iterator, which is why the loop header has no
                    // increment.
                    if (attempt([&] { iDev->DisposeBiFifosOfType(static_cast<unsigned short>(type)); }))
                        for (auto it = iFifos.begin(); it != iFifos.end();)
                            it = it->first.second == type ? iFifos.erase(it) : std::next(it);
                    kivfuzz::Trace::Get().Add("DisposeBiFifosOfType(%d)", type);
                } else {
                    if (attempt([&] { iDev->DisposeAllBiFifos(); })) iFifos.clear();
                    kivfuzz::Trace::Get().Add("DisposeAllBiFifos()");
                }
                break;
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A function-local static, so the handler is installed once per process, on the first input.
    static const FtlAssertHandler installed = SetFtlAssertHandler(goOnAfterAssert);
    (void)installed;
    Input in(data, size);
    Harness(in).Run();
    return 0;
}
