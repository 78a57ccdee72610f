// The vector inner loops, written once over a traits class V that wraps one instruction set
// (V::N floats per vector). Included by one source file per instruction set, each compiling
// it for its own target. Every loop gives the same bits as the plain loop of PlainKernels.cpp:
// - rounding conversions scale by a power of two (exact) and round with the unit's default
//   nearest-even mode, which is what the bias-add of the plain loop does; positive overflow,
//   which the instruction turns into 0x80000000, is corrected;
// - expansions convert the integer and scale by a power of two (exact);
// - gain ramps are formed in parallel only when RampIsExact says the serial sums never round.
// Tails go to the plain loops. This header must not pull in inline library code, so that
// nothing compiled for a wider target is shared with the rest of the library.
#pragma once

#include <cstdint>

#include "Kernels.h"

namespace AudioSampleHighPerfRoutines {
namespace {

template <class V>
struct SimdBody {
    using F = typename V::F;
    using I = typename V::I;
    static constexpr uint32_t N = V::N;

    // x x 2^31 rounded to nearest-even and saturated to 32 bits. The conversion gives
    // 0x80000000 for every value it cannot hold; flipping all bits of those at or above 2^31
    // makes the positive ones 0x7FFFFFFF. A NaN stays 0x80000000.
    static I round32(F x) {
        const F y = V::mul(x, V::set(2147483648.0f));
        return V::xorI(V::cvtRound(y), V::castI(V::cmpGreaterEqual(y, V::set(2147483648.0f))));
    }
    // x x 32768 rounded and limited so that the conversion cannot overflow upward; the 16-bit
    // pack then saturates. The limit's operand order lets a NaN through (to 0x80000000).
    static I round16Wide(F x) { return V::cvtRound(V::minF(V::set(65536.0f), V::mul(x, V::set(32768.0f)))); }
    // Float outputs this long are written past the caches (streaming stores), which saves
    // reading the destination in first; shorter ones stay cached for their consumer.
    static constexpr uint32_t kStreamMin = 1u << 20;
    // Samples to handle one by one before dst reaches the vector alignment.
    static uint32_t alignHead(const float* dst, uint32_t n) {
        const uintptr_t misalign = (reinterpret_cast<uintptr_t>(dst) / 4) % N;
        const uint32_t head = static_cast<uint32_t>(misalign ? N - misalign : 0);
        return head < n ? head : n;
    }
    static I bswap16(I v) { return V::orI(V::sll16(v, 8), V::srl16(v, 8)); }

    template <bool kSwap>
    static void f2i16(const float* src, int16_t* dst, uint32_t n) {
        uint32_t k = 0;
        for (; k + 4 * N <= n; k += 4 * N) {
            I a = V::narrow16(round16Wide(V::load(src + k)), round16Wide(V::load(src + k + N)));
            I b = V::narrow16(round16Wide(V::load(src + k + 2 * N)), round16Wide(V::load(src + k + 3 * N)));
            if (kSwap) {
                a = bswap16(a);
                b = bswap16(b);
            }
            V::storeRaw(dst + k, a);
            V::storeRaw(dst + k + 2 * N, b);
        }
        if (kSwap)
            PlainKernels().f2be16(src + k, dst + k, n - k);
        else
            PlainKernels().f2le16(src + k, dst + k, n - k);
    }
    static void f2le16(const float* src, int16_t* dst, uint32_t n) { f2i16<false>(src, dst, n); }
    static void f2be16(const float* src, int16_t* dst, uint32_t n) { f2i16<true>(src, dst, n); }

    template <bool kSwap, bool kGain, bool kStream>
    static uint32_t i16fBody(const int16_t* src, float* dst, uint32_t n, float gain) {
        const F scale = V::set(3.0517578125e-05f);
        const F g = V::set(gain);
        uint32_t k = 0;
        for (; k + 4 * N <= n; k += 4 * N) {
#pragma GCC unroll 2
            for (uint32_t j = 0; j < 4 * N; j += 2 * N) {
                I a, b;
                if (kSwap)
                    V::widen16(bswap16(V::loadRaw(src + k + j)), a, b);
                else
                    V::loadWiden16(src + k + j, a, b);
                F fa = V::mul(V::cvtToFloat(a), scale);
                F fb = V::mul(V::cvtToFloat(b), scale);
                if (kGain) {
                    fa = V::mul(fa, g);
                    fb = V::mul(fb, g);
                }
                if (kStream) {
                    V::stream(dst + k + j, fa);
                    V::stream(dst + k + j + N, fb);
                } else {
                    V::store(dst + k + j, fa);
                    V::store(dst + k + j + N, fb);
                }
            }
        }
        return k;
    }
    template <bool kSwap, bool kGain>
    static void i16fLoop(const int16_t* src, float* dst, uint32_t n, float gain) {
        void (*const plain)(const int16_t*, float*, uint32_t, float) = kSwap ? PlainKernels().be16f : PlainKernels().le16f;
        uint32_t k = 0;
        if (n >= kStreamMin) {
            k = alignHead(dst, n);
            plain(src, dst, k, gain);
            k += i16fBody<kSwap, kGain, true>(src + k, dst + k, n - k, gain);
            V::fence();
        } else {
            k = i16fBody<kSwap, kGain, false>(src, dst, n, gain);
        }
        plain(src + k, dst + k, n - k, gain);
    }
    // Gain exactly 1 skips the multiply (the product would be the same).
    static void le16f(const int16_t* src, float* dst, uint32_t n, float gain) {
        gain == 1.0f ? i16fLoop<false, false>(src, dst, n, gain) : i16fLoop<false, true>(src, dst, n, gain);
    }
    static void be16f(const int16_t* src, float* dst, uint32_t n, float gain) {
        gain == 1.0f ? i16fLoop<true, false>(src, dst, n, gain) : i16fLoop<true, true>(src, dst, n, gain);
    }

    template <bool kSwap>
    static void f2i32(const float* src, int32_t* dst, uint32_t n) {
        const I keep = V::set32(static_cast<int32_t>(0xFFFFFF00u));
        uint32_t k = 0;
        for (; k + 4 * N <= n; k += 4 * N) {
#pragma GCC unroll 4
            for (uint32_t j = 0; j < 4; ++j) {
                I w = round32(V::load(src + k + j * N));
                if (kSwap) w = V::bswap32(V::andI(w, keep));  // big-endian carries 24 bits
                V::storeRaw(dst + k + j * N, w);
            }
        }
        if (kSwap)
            PlainKernels().f2be32(src + k, dst + k, n - k);
        else
            PlainKernels().f2le32(src + k, dst + k, n - k);
    }
    static void f2le32(const float* src, int32_t* dst, uint32_t n) { f2i32<false>(src, dst, n); }
    static void f2be32(const float* src, int32_t* dst, uint32_t n) { f2i32<true>(src, dst, n); }

    template <bool kSwap, bool kGain, bool kStream>
    static uint32_t i32fBody(const int32_t* src, float* dst, uint32_t n, float gain) {
        const F scale = V::set(4.656612873077393e-10f);
        const F g = V::set(gain);
        const I keep = V::set32(static_cast<int32_t>(0xFFFFFF00u));
        uint32_t k = 0;
        for (; k + 4 * N <= n; k += 4 * N) {
#pragma GCC unroll 4
            for (uint32_t j = 0; j < 4; ++j) {
                I w = V::loadRaw(src + k + j * N);
                if (kSwap) w = V::andI(V::bswap32(w), keep);
                F f = V::mul(V::cvtToFloat(w), scale);
                if (kGain) f = V::mul(f, g);
                if (kStream)
                    V::stream(dst + k + j * N, f);
                else
                    V::store(dst + k + j * N, f);
            }
        }
        return k;
    }
    template <bool kSwap, bool kGain>
    static void i32fLoop(const int32_t* src, float* dst, uint32_t n, float gain) {
        uint32_t k = 0;
        if (n >= kStreamMin) {
            k = alignHead(dst, n);
            if (kSwap)
                PlainKernels().be32f(src, dst, k, gain);
            else
                PlainKernels().le32f(src, dst, k, gain);
            k += i32fBody<kSwap, kGain, true>(src + k, dst + k, n - k, gain);
            V::fence();
        } else {
            k = i32fBody<kSwap, kGain, false>(src, dst, n, gain);
        }
        if (kSwap)
            PlainKernels().be32f(src + k, dst + k, n - k, gain);
        else
            PlainKernels().le32f(src + k, dst + k, n - k, gain);
    }
    static void le32f(const int32_t* src, float* dst, uint32_t n, float gain) {
        gain == 1.0f ? i32fLoop<false, false>(src, dst, n, gain) : i32fLoop<false, true>(src, dst, n, gain);
    }
    static void be32f(const int32_t* src, float* dst, uint32_t n, float gain) {
        gain == 1.0f ? i32fLoop<true, false>(src, dst, n, gain) : i32fLoop<true, true>(src, dst, n, gain);
    }

    static void f2fix8(const float* src, unsigned char* dst, uint32_t n) {
        const F s128 = V::set(128.0f);
        const I low = V::set32(0xFF);
        uint32_t k = 0;
        for (; k + 4 * N <= n; k += 4 * N) {
            I q[4];
#pragma GCC unroll 4
            for (uint32_t j = 0; j < 4; ++j)
                q[j] = V::andI(V::cvtTrunc(V::add(V::mul(V::load(src + k + j * N), s128), s128)), low);
            V::storeRaw(dst + k, V::narrow8(q[0], q[1], q[2], q[3]));
        }
        PlainKernels().f2fix8(src + k, dst + k, n - k);
    }

    // Gain j of a ramp: g + j x step, exact under RampIsExact (the products j x step need at
    // most 25 bits, the sums are floats by assumption). Gain 0 is g itself, which keeps a -0.
    static float rampAt(float g, float step, int32_t j) {
        if (j == 0) return g;
        return static_cast<float>(static_cast<double>(g) + static_cast<double>(j) * static_cast<double>(step));
    }
    static F rampStart(float g, float step) {
        float lanes[N];
        for (uint32_t j = 0; j < N; ++j) lanes[j] = rampAt(g, step, static_cast<int32_t>(j));
        return V::load(lanes);
    }
    static void mixConst(float* dst, const float* src, int32_t n, float g) {
        const F gv = V::set(g);
        int32_t k = 0;
        for (; k + static_cast<int32_t>(4 * N) <= n; k += 4 * N) {
#pragma GCC unroll 4
            for (uint32_t j = 0; j < 4; ++j)
                V::store(dst + k + j * N, V::add(V::mul(V::load(src + k + j * N), gv), V::load(dst + k + j * N)));
        }
        PlainKernels().mixConst(dst + k, src + k, n - k, g);
    }
    // Four vectors of gains in flight, each advanced by 4N steps: the additions stay exact (their
    // results are gains of the ramp) and no one addition waits for another.
    template <bool kMix>
    static void ramp(float* dst, const float* src, int32_t n, float g, float step) {
        F gv[4];
        for (uint32_t j = 0; j < 4; ++j) gv[j] = rampStart(rampAt(g, step, static_cast<int32_t>(j * N)), step);
        const F adv = V::set(step * static_cast<float>(4 * N));  // exact: a power-of-two multiple
        int32_t k = 0;
        for (; k + static_cast<int32_t>(4 * N) <= n; k += 4 * N) {
#pragma GCC unroll 4
            for (uint32_t j = 0; j < 4; ++j) {
                const F p = V::mul(V::load(src + k + j * N), gv[j]);
                V::store(dst + k + j * N, kMix ? V::add(p, V::load(dst + k + j * N)) : p);
                gv[j] = V::add(gv[j], adv);
            }
        }
        if (kMix)
            PlainKernels().mixRamp(dst + k, src + k, n - k, rampAt(g, step, k), step);
        else
            PlainKernels().scaleRamp(dst + k, src + k, n - k, rampAt(g, step, k), step);
    }
    static void mixRamp(float* dst, const float* src, int32_t n, float g, float step) { ramp<true>(dst, src, n, g, step); }
    static void scaleConst(float* dst, const float* src, int32_t n, float g) {
        const F gv = V::set(g);
        int32_t k = 0;
        for (; k + static_cast<int32_t>(4 * N) <= n; k += 4 * N) {
#pragma GCC unroll 4
            for (uint32_t j = 0; j < 4; ++j) V::store(dst + k + j * N, V::mul(V::load(src + k + j * N), gv));
        }
        PlainKernels().scaleConst(dst + k, src + k, n - k, g);
    }
    static void scaleRamp(float* dst, const float* src, int32_t n, float g, float step) {
        ramp<false>(dst, src, n, g, step);
    }

    // The clamp's operand order passes a NaN through unchanged. Clip counts gather per lane (a
    // true compare is -1, subtracted). The worst magnitude is taken over all samples: once
    // anything clipped it exceeds 1 and so every unclipped one; a NaN never wins the max.
    static int32_t quantize(const float* src, float* dst, int32_t n, float* maxMag) {
        const F one = V::set(1.0f);
        const F minusOne = V::set(-1.0f);
        const F absMask = V::castF(V::set32(0x7FFFFFFF));
        F worst[2] = {V::set(0.0f), V::set(0.0f)};
        I counts[2] = {V::set32(0), V::set32(0)};
        int32_t k = 0;
        for (; k + static_cast<int32_t>(2 * N) <= n; k += 2 * N) {
#pragma GCC unroll 2
            for (uint32_t j = 0; j < 2; ++j) {
                const F x = V::load(src + k + j * N);
                const F mag = V::andF(x, absMask);
                V::store(dst + k + j * N, V::minF(one, V::maxF(minusOne, x)));
                counts[j] = V::sub32(counts[j], V::castI(V::cmpLess(one, mag)));
                worst[j] = V::maxF(mag, worst[j]);
            }
        }
        float lanes[N];
        int32_t laneCounts[N];
        V::store(lanes, V::maxF(worst[0], worst[1]));
        V::storeRaw(laneCounts, V::add32(counts[0], counts[1]));
        float w = 0.0f;
        int32_t clipped = 0;
        for (uint32_t j = 0; j < N; ++j) {
            w = lanes[j] > w ? lanes[j] : w;
            clipped += laneCounts[j];
        }
        if (clipped == 0) w = 0.0f;
        float tailWorst = 0.0f;
        clipped += PlainKernels().quantize(src + k, dst + k, n - k, &tailWorst);
        *maxMag = tailWorst > w ? tailWorst : w;
        return clipped;
    }

    static void addToInt16(int16_t* dst, const float* src, int32_t n) {
        const F scale = V::set(32767.0f);
        const F lo = V::set(-65536.0f);
        const F hi = V::set(65535.0f);
        int32_t k = 0;
        for (; k + static_cast<int32_t>(2 * N) <= n; k += 2 * N) {
            I a, b;
            V::widen16(V::loadRaw(dst + k), a, b);
            F ya = V::mul(V::load(src + k), scale);
            F yb = V::mul(V::load(src + k + N), scale);
            ya = V::minF(V::maxF(V::andF(ya, V::cmpOrd(ya, ya)), lo), hi);  // NaN -> 0
            yb = V::minF(V::maxF(V::andF(yb, V::cmpOrd(yb, yb)), lo), hi);
            a = V::add32(a, V::cvtTrunc(ya));
            b = V::add32(b, V::cvtTrunc(yb));
            V::storeRaw(dst + k, V::narrow16(a, b));
        }
        PlainKernels().addToInt16(dst + k, src + k, n - k);
    }
};

}  // namespace
}  // namespace AudioSampleHighPerfRoutines
