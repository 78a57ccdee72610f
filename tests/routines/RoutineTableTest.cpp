// The filled routine table: Init is idempotent and leaves the floating-point modes alone on
// x86-64, the detector, the control-bit setters, and the block-wise byte copies and clears.
#include <xmmintrin.h>

#include <stdexcept>
#include <thread>

#include "RoutinesTestUtil.h"
#include "routines/RoutineImpl.h"

namespace {
using namespace AudioSampleHighPerfRoutines;
using E = AudioSampleHighPerfExport;

// The detector count and the control register are read before the two calls and compared with
// those readings, so the result does not depend on how many Init calls ran earlier in the process.
TEST(RoutineTable, InitAgainChangesNothing) {
    const int32_t asked = TableInternals::DetectorConsultations();
    const unsigned csr = _mm_getcsr();
    E::Init();
    E::Init();
    EXPECT_EQ(asked, TableInternals::DetectorConsultations());
    EXPECT_EQ(csr, _mm_getcsr());
    EXPECT_EQ(-1, TableInternals::CallFPUStateEntry());
}

TEST(RoutineTable, ConcurrentInitCallsAreHarmless) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // Each thread calls Init itself before its first sum, so it relies on no other thread
            // having filled the table. The sum is 1 + 1 x 1.0 = 2.0.
            E::Init();
            float dst[4] = {1, 1, 1, 1}, src[4] = {1, 1, 1, 1};
            E::SumToBuffer(dst, src, 4, 1.0f, 0.0f);
            EXPECT_EQ(2.0f, dst[3]);
        });
    for (auto& t : threads) t.join();
}

TEST(RoutineTable, DetectorOnThisPlatformAnswersNo) {
    SIMD::DetectSIMD& d = SIMD::GetSIMDDetector();
    EXPECT_EQ(&d, &SIMD::GetSIMDDetector());
    EXPECT_TRUE(d.HasImplementation());
    EXPECT_FALSE(d.HasFlushToZero());
    EXPECT_FALSE(d.HasDenormalsAreZero());
    EXPECT_FALSE(SIMD::DenormalControlSupported(d));
}

// Detectors of other platforms, to show the constructor's absorption and the query order.
struct Probe {
    // Static because the factory lambdas below capture nothing, and because the count must outlive
    // the detector that raises it.
    static int destroyed;
    static int asked;
    static bool ftz;
    static bool daz;
};
int Probe::destroyed = 0;
int Probe::asked = 0;
bool Probe::ftz = false;
bool Probe::daz = false;

class FailingDetect : public SIMD::DetectSIMDImp {
public:
    ~FailingDetect() override { ++Probe::destroyed; }
    // Throws once the object exists, which leaves the wrapper something to delete; the factory
    // that throws bad_alloc in the test below leaves it nothing.
    void Detect() override { throw std::runtime_error("no cpuid"); }
};
class Answers : public SIMD::DetectSIMDImp {
public:
    Answers(bool ftz, bool daz) : iFtz(ftz), iDaz(daz) {}
    bool HasFlushToZero() override {
        ++Probe::asked;
        return iFtz;
    }
    bool HasDenormalsAreZero() override {
        ++Probe::asked;
        return iDaz;
    }

private:
    bool iFtz, iDaz;
};

TEST(RoutineTable, DetectorAbsorbsFailures) {
    Probe::destroyed = 0;
    {
        // The inner block ends d before the count is read, so the count also covers what its
        // destructor does.
        SIMD::DetectSIMD d([]() -> SIMD::DetectSIMDImp* { return new FailingDetect; });
        EXPECT_FALSE(d.HasImplementation());
        EXPECT_FALSE(d.HasFlushToZero());
        EXPECT_FALSE(SIMD::DenormalControlSupported(d));
    }
    EXPECT_EQ(1, Probe::destroyed);  // deleted once, by the constructor
    SIMD::DetectSIMD none([]() -> SIMD::DetectSIMDImp* { throw std::bad_alloc(); });
    EXPECT_FALSE(none.HasImplementation());
}

TEST(RoutineTable, DenormalControlAsksBothInOrderAndStopsAtTheFirstNo) {
    struct Case {
        bool ftz, daz, supported;
        int asked;
    };
    // The third case fixes the order: with ftz false and daz true, a single query means
    // flush-to-zero was asked first, since the reverse order would need two.
    for (const Case c : {Case{true, true, true, 2}, Case{true, false, false, 2}, Case{false, true, false, 1}}) {
        Probe::asked = 0;
        Probe::ftz = c.ftz;
        Probe::daz = c.daz;
        SIMD::DetectSIMD d([]() -> SIMD::DetectSIMDImp* { return new Answers(Probe::ftz, Probe::daz); });
        EXPECT_EQ(c.supported, SIMD::DenormalControlSupported(d));
        EXPECT_EQ(c.asked, Probe::asked);
    }
}

TEST(RoutineTable, ControlBitSettersChangeOnlyTheCallingThread) {
    // The control register is per thread, so a thread of its own keeps the changed modes away from
    // the float arithmetic of later tests. The second check expects 0x8000 | 0x0040, so the second
    // setter must keep the bit set by the first.
    std::thread([] {
        const unsigned before = _mm_getcsr();
        SIMD::SetFlushToZero();
        EXPECT_EQ(before | 0x8000u, _mm_getcsr());
        SIMD::SetDenormalsAreZero();
        EXPECT_EQ(before | 0x8040u, _mm_getcsr());
        _mm_setcsr(before);
    }).join();
    EXPECT_EQ(0u, _mm_getcsr() & 0x8040u);
}

TEST(RoutineTable, LargeCopiesAndClearsInBlocks) {
    for (uint64_t bytes : {uint64_t{0}, uint64_t{1}, uint64_t{32767}, uint64_t{32768}, uint64_t{32769},
                           uint64_t{65536}, uint64_t{65537}, uint64_t{100000}}) {
        SCOPED_TRACE(bytes);
        // The eight spare bytes are guards against writes past the end, and they keep data()
        // usable when bytes is 0.
        std::vector<unsigned char> src(bytes + 8), dst(bytes + 8, 0xEE);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + 1);
        E::FastLargeMemCpy(dst.data(), src.data(), bytes);
        EXPECT_TRUE(std::equal(src.begin(), src.begin() + static_cast<long>(bytes), dst.begin()));
        EXPECT_EQ(std::vector<unsigned char>(8, 0xEE), std::vector<unsigned char>(dst.end() - 8, dst.end()));
        E::FastLargeMemZero(src.data(), bytes);
        EXPECT_EQ(std::vector<unsigned char>(bytes, 0), std::vector<unsigned char>(src.begin(), src.end() - 8));
        // The pattern must be nonzero at the first byte past the end for an overrun to show: it is
        // 1 at 32768 and 97 at 100000. A new size needs bytes * 7 + 1 not to be a multiple of 256.
        EXPECT_NE(0, src[bytes]);
    }
}

}  // namespace
