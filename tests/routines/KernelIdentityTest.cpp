// Every vector inner-loop set against the plain sample-by-sample loops, bit for bit, over
// large random inputs and the edge values, at every length around the vector widths and at
// shifted starts; the bytes past each output must stay untouched.
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "RoutinesTestUtil.h"

namespace {
using namespace AudioSampleHighPerfRoutines;
using kivtest::AllKernelSets;
using kivtest::FromBits;

// Sixty-four bytes hold two full 32-byte AVX2 vectors, so a loop that stores one whole vector too
// many lands inside the guard and is seen.
constexpr size_t kGuard = 64;
// A byte the tested loop fails to write keeps this fill and so differs from the plain result,
// unless the plain loop happened to produce the same value.
constexpr unsigned char kFill = 0xA5;

// Values sit on and beside the points where a conversion changes its answer: 32767.5f / 32768
// scaled by 32768 is 32767.5, midway between the largest int16 and a value that no longer fits.
std::vector<float> EdgeFloats() {
    std::vector<float> v = {0.0f, 1.0f, 0.5f, nextafterf(1.0f, 0.0f), nextafterf(1.0f, 2.0f),
                            32767.0f / 32768, 32767.5f / 32768, 32766.5f / 32768, 0.5f / 32768, 1.5f / 32768,
                            2.5f / 32768, 0x1p-24f, 0x1p-25f, 0x1p-31f, 0x1p-32f, 3 * 0x1p-32f, 5 * 0x1p-32f,
                            1.0f - 0x1p-25f, 1.0f - 0x1p-24f, 2.0f, 1.5f, 3.0f, 1e10f, 1e30f, FLT_MAX,
                            std::numeric_limits<float>::infinity(), FLT_MIN, FLT_TRUE_MIN, 1e-40f,
                            65535.0f / 32767, 65536.0f / 32767, 65537.0f / 32767, 16777215.0f, 16777216.0f,
                            2147483520.0f / 128, 2147483648.0f / 128, 0.99999f, 0.99f, 1.0f / 3};
    // The count is taken before the loop because the loop appends to the same vector; testing
    // v.size() instead would never end.
    const size_t n = v.size();
    for (size_t i = 0; i < n; ++i) v.push_back(-v[i]);
    // The NaNs come after the negation because their signs are spelled out here. 0x7FA00000 and
    // 0xFFA00001 have the top mantissa bit clear, so they are signalling NaNs; the other three are
    // quiet.
    for (uint32_t nan : {0x7FC00000u, 0xFFC00000u, 0x7FA00000u, 0xFFA00001u, 0x7FFFFFFFu}) v.push_back(FromBits(nan));
    return v;
}

// Edge values first, then a mix of full-scale noise, arbitrary bit patterns, rounding ties at
// the 16- and 32-bit steps and values around full scale.
std::vector<float> TestFloats(size_t n, uint32_t seed) {
    // A fixed seed makes every run draw the same sequence, so a failing length and offset can be
    // reproduced.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uni(-1.2f, 1.2f);
    std::uniform_int_distribution<uint32_t> bits;
    std::uniform_int_distribution<int32_t> tie16(-40000, 40000);
    // The range stops at 23 bits so that adding 0.5 stays exact in a float: 8388606 + 0.5 needs
    // just the 24 mantissa bits there are. A wider range would round the half away and the tie
    // with it.
    std::uniform_int_distribution<int32_t> tie32(-(1 << 23), (1 << 23) - 1);
    std::vector<float> v = EdgeFloats();
    while (v.size() < n) {
        // Six outcomes for five kinds of value: 0 and 1 share the noise branch, which therefore
        // gets about a third of the samples.
        switch (bits(rng) % 6) {
            case 0:
            case 1:
                v.push_back(uni(rng));
                break;
            case 2:
                v.push_back(FromBits(bits(rng)));
                break;
            case 3:
                // Dividing by a power of two is exact, so a draw of 2 gives 2.5 / 32768, a true
                // tie at the 16-bit step. Draws beyond 32767 give values past full scale, up to
                // about 1.22.
                v.push_back((static_cast<float>(tie16(rng)) + 0.5f) / 32768.0f);
                break;
            case 4:
                v.push_back((static_cast<float>(tie32(rng)) + 0.5f) * 0x1p-31f);
                break;
            default: {
                const float one = (bits(rng) & 1) ? 1.0f : -1.0f;
                float x = one;
                // Takes up to 39 single-float steps from +1 or -1, each towards zero or towards
                // twice the start, so x stays close to full scale on both sides and keeps its
                // sign.
                for (uint32_t s = bits(rng) % 40; s > 0; --s) x = nextafterf(x, (bits(rng) & 1) ? 0.0f : 2 * one);
                v.push_back(x);
            }
        }
    }
    // Matters only when n is smaller than the edge list: the loop above then adds nothing and the
    // list is cut to n.
    v.resize(n);
    return v;
}

// Random bytes are valid input for every integer width and byte order, so one buffer serves all
// the integer formats.
std::vector<unsigned char> TestBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    // Extremes of every width at the front.
    const unsigned char edges[] = {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00};
    // Read as little-endian 32-bit values, the front gives -2147483648, 2147483647, -1 and 1. The
    // later bytes hold -32768 and 32767 as 16-bit values. The second bound keeps a short buffer
    // from being overrun.
    for (size_t i = 0; i < sizeof edges && i < n; ++i) v[i] = edges[i];
    return v;
}

// Zero checks that nothing is written. The run to 48 reaches each remainder of an 8-float vector
// several times over, and the long odd lengths leave a tail after many full vectors.
const std::vector<uint32_t>& Lengths() {
    static const std::vector<uint32_t> lengths = [] {
        std::vector<uint32_t> l;
        for (uint32_t n = 0; n <= 48; ++n) l.push_back(n);
        for (uint32_t n : {63u, 64u, 65u, 257u, 4099u, 100003u}) l.push_back(n);
        return l;
    }();
    return lengths;
}

// Runs `call` with the plain set and with `set` on the same input and output buffers that start
// `shift` elements in, and compares every output byte, guard bytes included.
using Call = std::function<void(const Kernels&, const unsigned char* in, unsigned char* out, uint32_t n)>;

// Float outputs may be compared with any NaN matching any NaN (nanLoose): when both operands of
// a product are NaN, which payload survives depends on the operand order the compiler picks.
bool SameOutput(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, size_t i, bool nanLoose) {
    if (!nanLoose) return a[i] == b[i];
    // Rounds the byte index down to the start of its float, so byte 6 belongs to the float at 4.
    // This holds because the loose mode is used with 4-byte outputs alone, whose shifted starts
    // are also multiples of 4.
    const size_t w = i & ~size_t{3};
    if (w + 4 > a.size()) return a[i] == b[i];
    float x, y;
    std::memcpy(&x, &a[w], 4);
    std::memcpy(&y, &b[w], 4);
    // A value unequal to itself is a NaN. Everything else is still compared by byte, so +0 against
    // -0 counts as a difference, and so does a changed guard, since the fill pattern read as a
    // float is not a NaN.
    return (x != x && y != y) || a[i] == b[i];
}

// The plain set is the reference, so `call` must depend on nothing but its arguments and data that
// stays constant between its two runs. The input must hold at least (shift + n) elements for a
// length to be tried at all.
void CompareSets(const char* routine, size_t inBytesPer, size_t outBytesPer, const std::vector<unsigned char>& input,
                 const Call& call, bool outIsInput = false, bool nanLoose = false) {
    for (const Kernels* set : AllKernelSets()) {
        if (set == &PlainKernels()) continue;
        for (uint32_t n : Lengths()) {
            for (size_t shift : {size_t{0}, size_t{1}, size_t{3}}) {
                // Combinations the input cannot supply are skipped without a message, so an input
                // that is too short silently drops the longest lengths.
                if ((shift + n) * inBytesPer > input.size()) continue;
                SCOPED_TRACE(std::string(routine) + " on " + set->name + " n=" + std::to_string(n) +
                             " shift=" + std::to_string(shift));
                const size_t outSize = (shift + n) * outBytesPer + kGuard;
                std::vector<unsigned char> expect(outSize, kFill), got(outSize, kFill);
                if (outIsInput) {  // in-place mixes: the output starts as a copy of the second input
                    // The copy stops before the guard, which keeps its fill. It uses the same
                    // offset as the source, so with shift 1 output element 0 and input element 0
                    // are both input value 1: each sample meets its own copy, and a NaN meets a
                    // NaN.
                    std::copy(input.begin(), input.begin() + static_cast<long>(outSize - kGuard), expect.begin());
                    got = expect;
                }
                const unsigned char* in = input.data() + shift * inBytesPer;
                call(PlainKernels(), in, expect.data() + shift * outBytesPer, n);
                call(*set, in, got.data() + shift * outBytesPer, n);
                // outSize stands for "no difference", so the assertion below prints the offset of
                // the first wrong byte. The scan starts at 0 and thus also covers the bytes ahead
                // of a shifted start.
                size_t firstDiff = outSize;
                for (size_t i = 0; i < outSize && firstDiff == outSize; ++i)
                    if (!SameOutput(expect, got, i, nanLoose)) firstDiff = i;
                // A fatal assertion leaves this function only: the remaining lengths and sets of
                // this routine are dropped, while the caller's loop goes on to its next case.
                ASSERT_EQ(outSize, firstDiff) << "first differing byte";
                // Comparing the two buffers would miss an overrun that both loops make alike, so
                // the guard is also checked against the fill itself.
                for (size_t i = (shift + n) * outBytesPer; i < outSize; ++i) ASSERT_EQ(kFill, got[i]) << "guard " << i;
            }
        }
    }
}

// Copying the raw bytes keeps NaN payloads and zero signs, which a conversion by value could lose.
std::vector<unsigned char> AsBytes(const std::vector<float>& v) {
    std::vector<unsigned char> b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Built once on first use and shared by the tests. 110000 elements cover the longest length plus
// the largest shift, 100003 + 3, so no length is skipped.
const std::vector<unsigned char>& FloatInput() {
    static const std::vector<unsigned char> b = AsBytes(TestFloats(110000, 7));
    return b;
}

// Sized for four bytes per element, so the 32-bit formats reach the longest length as well;
// narrower formats read just the front part.
const std::vector<unsigned char>& ByteInput() {
    static const std::vector<unsigned char> b = TestBytes(4 * 110000, 11);
    return b;
}

template <class T>
T* as(unsigned char* p) {
    return reinterpret_cast<T*>(p);
}
template <class T>
const T* as(const unsigned char* p) {
    return reinterpret_cast<const T*>(p);
}

// The output is integer, so the comparison stays strict: NaN, infinity and values past full scale
// must give exactly the bytes of the plain loop. The 24-bit formats write 3 bytes per sample, so a
// shift of one moves their start by 3 bytes.
TEST(KernelIdentity, FloatToIntegerConversions) {
    struct Case {
        const char* name;
        size_t outBytes;
        Call call;
    };
    const Case cases[] = {
        {"f2le16", 2, [](const Kernels& k, const unsigned char* i, unsigned char* o, uint32_t n) { k.f2le16(as<float>(i), as<int16_t>(o), n); }},
        {"f2be16", 2, [](const Kernels& k, const unsigned char* i, unsigned char* o, uint32_t n) { k.f2be16(as<float>(i), as<int16_t>(o), n); }},
        {"f2le24", 3, [](const Kernels& k, const unsigned char* i, unsigned char* o, uint32_t n) { k.f2le24(as<float>(i), as<char>(o), n); }},
        {"f2be24", 3, [](const Kernels& k, const unsigned char* i, unsigned char* o, uint32_t n) { k.f2be24(as<float>(i), as<char>(o), n); }},
        {"f2le32", 4, [](const Kernels& k, const unsigned char* i, unsigned char* o, uint32_t n) { k.f2le32(as<float>(i), as<int32_t>(o), n); }},
        {"f2be32", 4, [](const Kernels& k, const unsigned char* i, unsigned char* o, uint32_t n) { k.f2be32(as<float>(i), as<int32_t>(o), n); }},
        {"f2fix8", 1, [](const Kernels& k, const unsigned char* i, unsigned char* o, uint32_t n) { k.f2fix8(as<float>(i), o, n); }},
    };
    for (const Case& c : cases) CompareSets(c.name, 4, c.outBytes, FloatInput(), c.call);
}

TEST(KernelIdentity, IntegerToFloatExpansions) {
    struct Case {
        const char* name;
        size_t inBytes;
        std::function<void(const Kernels&, const unsigned char*, float*, uint32_t, float)> call;
    };
    const Case cases[] = {
        {"le16f", 2, [](const Kernels& k, const unsigned char* i, float* o, uint32_t n, float g) { k.le16f(as<int16_t>(i), o, n, g); }},
        {"be16f", 2, [](const Kernels& k, const unsigned char* i, float* o, uint32_t n, float g) { k.be16f(as<int16_t>(i), o, n, g); }},
        {"le24f", 3, [](const Kernels& k, const unsigned char* i, float* o, uint32_t n, float g) { k.le24f(as<char>(i), o, n, g); }},
        {"be24f", 3, [](const Kernels& k, const unsigned char* i, float* o, uint32_t n, float g) { k.be24f(as<char>(i), o, n, g); }},
        {"le32f", 4, [](const Kernels& k, const unsigned char* i, float* o, uint32_t n, float g) { k.le32f(as<int32_t>(i), o, n, g); }},
        {"be32f", 4, [](const Kernels& k, const unsigned char* i, float* o, uint32_t n, float g) { k.be32f(as<int32_t>(i), o, n, g); }},
    };
    // Unity skips the multiply; the others include a gain that makes the products round.
    for (float gain : {1.0f, 0.5f, 0.7f, -3.1f}) {
        // Integer samples times a finite gain cannot produce a NaN, so the strict comparison is
        // right here too.
        for (const Case& c : cases) {
            SCOPED_TRACE("gain " + std::to_string(gain));
            CompareSets(c.name, c.inBytes, 4, ByteInput(),
                        [&](const Kernels& k, const unsigned char* i, unsigned char* o, uint32_t n) {
                            // Captures the case and gain by reference, which works because
                            // CompareSets runs the call before it returns and does not keep it.
                            c.call(k, i, as<float>(o), n, gain);
                        });
        }
    }
}

// Float outputs of a million samples or more are written with streaming stores after an
// aligning head; those paths must give the same bits too.
TEST(KernelIdentity, LongExpansionsStreamingPastTheCaches) {
    // 1048597 samples pass the million mark, and the odd 21 leave a tail that is not a whole
    // number of vectors after the aligning head.
    const uint32_t n = (1u << 20) + 21;
    // The widest format reads 4 x n bytes from a start at most 3 bytes in, which the 8 spare
    // elements cover.
    const std::vector<unsigned char> input = TestBytes(4 * (size_t{n} + 8), 13);
    struct Case {
        const char* name;
        size_t inBytes;
        std::function<void(const Kernels&, const unsigned char*, float*, uint32_t, float)> call;
    };
    const Case cases[] = {
        {"le16f", 2, [](const Kernels& k, const unsigned char* i, float* o, uint32_t m, float g) { k.le16f(as<int16_t>(i), o, m, g); }},
        {"be16f", 2, [](const Kernels& k, const unsigned char* i, float* o, uint32_t m, float g) { k.be16f(as<int16_t>(i), o, m, g); }},
        {"le24f", 3, [](const Kernels& k, const unsigned char* i, float* o, uint32_t m, float g) { k.le24f(as<char>(i), o, m, g); }},
        {"be24f", 3, [](const Kernels& k, const unsigned char* i, float* o, uint32_t m, float g) { k.be24f(as<char>(i), o, m, g); }},
        {"le32f", 4, [](const Kernels& k, const unsigned char* i, float* o, uint32_t m, float g) { k.le32f(as<int32_t>(i), o, m, g); }},
        {"be32f", 4, [](const Kernels& k, const unsigned char* i, float* o, uint32_t m, float g) { k.be32f(as<int32_t>(i), o, m, g); }},
    };
    // With a shift of at most 3, at least 5 floats remain past the last output to show an overrun.
    std::vector<float> expect(n + 8), got(n + 8);
    for (const Kernels* set : AllKernelSets()) {
        if (set == &PlainKernels()) continue;
        for (const Case& c : cases) {
            for (float gain : {1.0f, 0.3f}) {
                // The output start moves by whole floats, which changes how many samples the
                // aligning head must take; the input start moves by single bytes.
                for (size_t shift : {size_t{0}, size_t{1}, size_t{3}}) {
                    SCOPED_TRACE(std::string(c.name) + " on " + set->name + " shift " + std::to_string(shift));
                    // Both buffers are refilled each round; otherwise results left from the
                    // previous round could hide samples that a loop failed to write.
                    std::fill(expect.begin(), expect.end(), 7.0f);
                    std::fill(got.begin(), got.end(), 7.0f);
                    c.call(PlainKernels(), input.data() + shift, expect.data() + shift, n, gain);
                    c.call(*set, input.data() + shift, got.data() + shift, n, gain);
                    ASSERT_EQ(0, std::memcmp(expect.data(), got.data(), expect.size() * 4));
                }
            }
        }
    }
}

// Gains for the mixes: constant ones (with the signed zeros and non-finite values) go to the
// constant loops, exact ramps to the parallel ramp loops.
struct GainCase {
    float gain;
    float step;
};

TEST(KernelIdentity, ConstantGainMixAndScale) {
    const float inf = std::numeric_limits<float>::infinity();
    // The infinite gain turns zero samples into NaN, and the NaN gain meets NaN samples in the
    // same product, so both comparisons below are loose about NaN payloads.
    for (float g : {0.0f, -0.0f, 1.0f, 0.7f, -1.3f, 1e-40f, inf, FromBits(0x7FC00000u)}) {
        SCOPED_TRACE("gain " + std::to_string(g));
        CompareSets("mixConst", 4, 4, FloatInput(), [g](const Kernels& k, const unsigned char* i, unsigned char* o, uint32_t n) {
            k.mixConst(as<float>(o), as<float>(i), static_cast<int32_t>(n), g);
        }, true, true);
        CompareSets("scaleConst", 4, 4, FloatInput(), [g](const Kernels& k, const unsigned char* i, unsigned char* o, uint32_t n) {
            k.scaleConst(as<float>(o), as<float>(i), static_cast<int32_t>(n), g);
        }, false, true);
    }
}

TEST(KernelIdentity, ExactRampMixAndScale) {
    // The last two ramps pass through zero within the longer lengths: -2 + 256 / 128 = 0 and 3 -
    // 192 / 64 = 0, so sign changes of the gain are covered.
    const GainCase ramps[] = {{0.0f, 0x1p-12f}, {1.0f, -0x1p-17f}, {-0.0f, 0x1p-20f}, {0.75f, 0x1.8p-14f},
                              {-2.0f, 0x1p-7f}, {3.0f, -0x1p-6f}};
    for (const GainCase& r : ramps) {
        SCOPED_TRACE("ramp " + std::to_string(r.gain) + " step " + std::to_string(r.step));
        // Checked at the longest length used: if no sum rounds over 100003 steps, none rounds over
        // a shorter run. A ramp that failed this would not meet the condition the parallel loops
        // rest on.
        ASSERT_TRUE(RampIsExact(r.gain, r.step, 100003));
        CompareSets("mixRamp", 4, 4, FloatInput(), [r](const Kernels& k, const unsigned char* i, unsigned char* o, uint32_t n) {
            k.mixRamp(as<float>(o), as<float>(i), static_cast<int32_t>(n), r.gain, r.step);
        }, true, true);
        // Strict, unlike the mix above: the gain is finite, so a NaN sample has no second NaN to
        // compete with. In the mix the destination holds the same NaN as the source.
        CompareSets("scaleRamp", 4, 4, FloatInput(), [r](const Kernels& k, const unsigned char* i, unsigned char* o, uint32_t n) {
            k.scaleRamp(as<float>(o), as<float>(i), static_cast<int32_t>(n), r.gain, r.step);
        });
    }
}

// The parallel ramps rest on this claim: where RampIsExact says yes, adding the step one
// sample at a time never rounds, so gain j is g + j x step exactly.
TEST(KernelIdentity, RampIsExactHoldsForSerialSums) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> expo(-30, 4);
    std::uniform_int_distribution<int32_t> mant(-4096, 4096);
    int32_t exactSeen = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        // Short mantissas of at most 13 bits leave room in a float's 24, so a useful share of the
        // random ramps is exact.
        const float g = std::ldexp(static_cast<float>(mant(rng)), expo(rng));
        const float step = std::ldexp(static_cast<float>(mant(rng)), expo(rng) - 8);
        const int32_t n = 1 + static_cast<int32_t>(rng() % 5000);
        // Only a yes is put to the test. A no for a ramp that would in fact be exact is not
        // reported.
        if (!RampIsExact(g, step, n)) continue;
        ++exactSeen;
        float serial = g;
        for (int32_t j = 1; j <= n; ++j) {
            serial = serial + step;
            // The product is exact in double, since j and the step's mantissa need at most 13 bits
            // each. The first serial sum that rounds therefore shows up here with its j.
            const double exact = static_cast<double>(g) + static_cast<double>(j) * step;
            ASSERT_EQ(exact, static_cast<double>(serial)) << "g=" << g << " step=" << step << " j=" << j;
        }
    }
    // Without this floor the test would pass if RampIsExact always said no, as the loop would then
    // check nothing.
    EXPECT_GT(exactSeen, 500);
    EXPECT_FALSE(RampIsExact(0.7f, 0.1f, 100));
    EXPECT_FALSE(RampIsExact(1.0f, std::numeric_limits<float>::infinity(), 10));
}

TEST(KernelIdentity, Quantize) {
    for (const Kernels* set : AllKernelSets()) {
        for (uint32_t n : Lengths()) {
            for (size_t shift : {size_t{0}, size_t{1}}) {
                SCOPED_TRACE(std::string(set->name) + " n=" + std::to_string(n));
                const float* in = reinterpret_cast<const float*>(FloatInput().data()) + shift;
                std::vector<float> expect(n + 16, 9.0f), got(n + 16, 9.0f);
                // Both start from the same value, so at n = 0 the two sets must also agree on what
                // they leave or store there.
                float worstExpect = -1.0f, worstGot = -1.0f;
                const int32_t ce = PlainKernels().quantize(in, expect.data(), static_cast<int32_t>(n), &worstExpect);
                const int32_t cg = set->quantize(in, got.data(), static_cast<int32_t>(n), &worstGot);
                ASSERT_EQ(ce, cg);
                ASSERT_EQ(kivtest::Bits(worstExpect), kivtest::Bits(worstGot));
                // Strict even for NaN samples, and it covers the 16 extra floats, which must still
                // hold 9.
                ASSERT_EQ(0, std::memcmp(expect.data(), got.data(), expect.size() * 4));
            }
        }
    }
}

TEST(KernelIdentity, AddToInt16) {
    // The destination starts as random 16-bit values, the source covers the float edges.
    std::vector<unsigned char> input = ByteInput();
    CompareSets("addToInt16", 4, 2, FloatInput(), [&](const Kernels& k, const unsigned char* i, unsigned char* o, uint32_t n) {
        // The destination is loaded inside the call because CompareSets has just filled it with
        // the guard pattern. Both sets get the same first n values, among them -32768 and 32767,
        // and exactly n x 2 bytes are written so the guard stays intact.
        std::memcpy(o, input.data(), size_t{n} * 2);
        k.addToInt16(as<int16_t>(o), as<float>(i), static_cast<int32_t>(n));
    });
}

// Bit for bit, except that any NaN matches any NaN (see SameOutput).
::testing::AssertionResult SameFloats(const std::vector<float>& a, const std::vector<float>& b) {
    // Walks the length of the first vector, so the second must be at least as long.
    for (size_t i = 0; i < a.size(); ++i)
        if (kivtest::Bits(a[i]) != kivtest::Bits(b[i]) && !(a[i] != a[i] && b[i] != b[i]))
            return ::testing::AssertionFailure() << "element " << i << ": " << a[i] << " vs " << b[i];
    return ::testing::AssertionSuccess();
}

// The table's routines (which pick between the loops) against the plain serial loops, for
// gains of every kind: constant, -0 stepping to +0, exact ramps and rounding ramps.
TEST(KernelIdentity, SumToBufferAndGainCopyMatchSerialLoops) {
    using E = AudioSampleHighPerfExport;
    const float inf = std::numeric_limits<float>::infinity();
    // A zero step does not always mean a constant gain: -0 + 0 is +0, so the second pair uses -0
    // for the first sample and +0 afterwards, while the third stays at -0. The last pair goes from
    // 1 straight to infinity.
    const GainCase gains[] = {{0.5f, 0.0f},     {-0.0f, 0.0f},   {-0.0f, -0.0f}, {inf, 0.0f},
                              {0.0f, 0x1p-12f}, {0.7f, -0.001f}, {0.3f, 0.1f},   {FromBits(0x7FC00000u), 0.25f},
                              {1.0f, inf}};
    const float* src = reinterpret_cast<const float*>(FloatInput().data());
    for (const GainCase& gc : gains) {
        for (int32_t n : {1, 7, 8, 9, 4096, 4099}) {
            SCOPED_TRACE("gain " + std::to_string(gc.gain) + " step " + std::to_string(gc.step) + " n=" + std::to_string(n));
            // The destination comes from another part of the input, so the mix adds unrelated
            // samples; 50000 + 4099 stays within the 110000 floats.
            std::vector<float> base(src + 50000, src + 50000 + n);
            std::vector<float> expect = base, got = base;
            PlainKernels().mixRamp(expect.data(), src, n, gc.gain, gc.step);
            E::SumToBuffer(got.data(), const_cast<float*>(src), n, gc.gain, gc.step);
            ASSERT_TRUE(SameFloats(expect, got));
            PlainKernels().scaleRamp(expect.data(), src, n, gc.gain, gc.step);
            CopyFltToKIVsampleWithGain(got.data(), const_cast<float*>(src), n, gc.gain, gc.step);
            ASSERT_TRUE(SameFloats(expect, got));
        }
    }
}

// Random ramps of every shape: rising and falling, crossing binades and zero, negative gains,
// steps that are half a unit of the gain (ties), tiny and huge steps. The routines must give
// the bits of the plain serial loop.
TEST(KernelIdentity, RandomRampsMatchSerialLoops) {
    using E = AudioSampleHighPerfExport;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> gainDist(-2.0f, 2.0f);
    std::uniform_int_distribution<int32_t> expo(-34, -2);
    std::uniform_int_distribution<int32_t> len(1, 3000);
    const float* src = reinterpret_cast<const float*>(FloatInput().data());
    std::vector<float> base(3000), expect(3000), got(3000);
    for (int trial = 0; trial < 3000; ++trial) {
        float g = gainDist(rng);
        float step = std::ldexp(gainDist(rng), expo(rng));
        switch (trial % 7) {
            // Half a unit above 1: the serial sum 1 + 2^-24 rounds to even, back to 1, so the gain
            // never moves. A loop computing g + j x step would already reach 1 + 2^-23 at j = 2
            // and differ.
            case 0: g = 1.0f; step = 0x1p-24f; break;                        // a tie at every sample
            // Each tie rounds up to the even neighbour, so the serial gain climbs 2 units a sample
            // instead of 1.5: after two samples it is 4 units up, where the exact sum is 3.
            case 1: g = 0.75f; step = 3 * 0x1p-25f; break;                   // 1.5 units: ties too
            case 2: g = -g; step = -step; break;
            // The segment length is drawn apart from n, so the run may end before the gain reaches
            // 0.3 or carry on past it.
            case 3: step = (0.3f - g) / static_cast<float>(len(rng)); break;  // an automation segment
            case 4: g = std::ldexp(g, -130); break;                          // denormal gains
            default: break;
        }
        const int32_t n = len(rng);
        SCOPED_TRACE("g=" + std::to_string(g) + " step=" + std::to_string(step) + " n=" + std::to_string(n));
        for (int32_t i = 0; i < n; ++i) base[size_t(i)] = src[60000 + i];
        // All 3000 elements are compared though just n are processed, so a write past n shows up
        // as a difference from the copied base.
        expect = base;
        got = base;
        PlainKernels().mixRamp(expect.data(), src + 1000, n, g, step);
        E::SumToBuffer(got.data(), const_cast<float*>(src) + 1000, n, g, step);
        ASSERT_TRUE(SameFloats(expect, got));
        PlainKernels().scaleRamp(expect.data(), src + 2000, n, g, step);
        CopyFltToKIVsampleWithGain(got.data(), const_cast<float*>(src) + 2000, n, g, step);
        ASSERT_TRUE(SameFloats(expect, got));
    }
}

}  // namespace
