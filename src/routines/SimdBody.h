// The vector inner loops, written once over a traits class V that wraps one instruction set
// (V::N floats per vector). Included by one source file per instruction set, each compiling
// it for its own target. Every loop gives the same bits as the plain loop of PlainKernels.cpp:
// - rounding conversions scale by a power of two (exact) and round with the unit's default
//   nearest-even mode, which is what the bias-add of the plain loop does; the one result the
//   instruction gets wrong, 0x80000000 for positive overflow and positive NaN, is flipped to
//   0x7FFFFFFF;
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

    // x x scale (a power of two) rounded to nearest-even and saturated to 32 bits.
    static I roundScaled(F x, F scale) {
        const F y = V::mul(x, scale);
        const I r = V::cvtRound(y);
        const I over = V::andI(V::castI(V::cmpNotLess(y, V::set(2147483648.0f))),
                               V::cmpGt32(V::castI(x), V::set32(-1)));
        return V::xorI(r, over);
    }
    static I bswap16(I v) { return V::orI(V::sll16(v, 8), V::srl16(v, 8)); }

    static void f2le16(const float* src, int16_t* dst, uint32_t n) {
        const F scale = V::set(32768.0f);
        uint32_t k = 0;
        for (; k + 2 * N <= n; k += 2 * N) {
            const I a = roundScaled(V::load(src + k), scale);
            const I b = roundScaled(V::load(src + k + N), scale);
            V::storeRaw(dst + k, V::narrow16(a, b));
        }
        PlainKernels().f2le16(src + k, dst + k, n - k);
    }
    static void f2be16(const float* src, int16_t* dst, uint32_t n) {
        const F scale = V::set(32768.0f);
        uint32_t k = 0;
        for (; k + 2 * N <= n; k += 2 * N) {
            const I a = roundScaled(V::load(src + k), scale);
            const I b = roundScaled(V::load(src + k + N), scale);
            V::storeRaw(dst + k, bswap16(V::narrow16(a, b)));
        }
        PlainKernels().f2be16(src + k, dst + k, n - k);
    }
    template <bool kSwap>
    static void i16f(const int16_t* src, float* dst, uint32_t n, float gain) {
        const F scale = V::set(3.0517578125e-05f);
        const F g = V::set(gain);
        const bool useGain = gain != 1.0f;
        uint32_t k = 0;
        for (; k + 2 * N <= n; k += 2 * N) {
            I raw = V::loadRaw(src + k);
            if (kSwap) raw = bswap16(raw);
            I a, b;
            V::widen16(raw, a, b);
            F fa = V::mul(V::cvtToFloat(a), scale);
            F fb = V::mul(V::cvtToFloat(b), scale);
            if (useGain) {
                fa = V::mul(fa, g);
                fb = V::mul(fb, g);
            }
            V::store(dst + k, fa);
            V::store(dst + k + N, fb);
        }
        if (kSwap)
            PlainKernels().be16f(src + k, dst + k, n - k, gain);
        else
            PlainKernels().le16f(src + k, dst + k, n - k, gain);
    }
    static void le16f(const int16_t* src, float* dst, uint32_t n, float gain) { i16f<false>(src, dst, n, gain); }
    static void be16f(const int16_t* src, float* dst, uint32_t n, float gain) { i16f<true>(src, dst, n, gain); }

    static void f2le32(const float* src, int32_t* dst, uint32_t n) {
        const F scale = V::set(2147483648.0f);
        uint32_t k = 0;
        for (; k + N <= n; k += N) V::storeRaw(dst + k, roundScaled(V::load(src + k), scale));
        PlainKernels().f2le32(src + k, dst + k, n - k);
    }
    static void f2be32(const float* src, int32_t* dst, uint32_t n) {
        const F scale = V::set(2147483648.0f);
        const I keep = V::set32(static_cast<int32_t>(0xFFFFFF00u));
        uint32_t k = 0;
        for (; k + N <= n; k += N)
            V::storeRaw(dst + k, V::bswap32(V::andI(roundScaled(V::load(src + k), scale), keep)));
        PlainKernels().f2be32(src + k, dst + k, n - k);
    }
    template <bool kSwap>
    static void i32f(const int32_t* src, float* dst, uint32_t n, float gain) {
        const F scale = V::set(4.656612873077393e-10f);
        const F g = V::set(gain);
        const I keep = V::set32(static_cast<int32_t>(0xFFFFFF00u));
        const bool useGain = gain != 1.0f;
        uint32_t k = 0;
        for (; k + N <= n; k += N) {
            I w = V::loadRaw(src + k);
            if (kSwap) w = V::andI(V::bswap32(w), keep);
            F f = V::mul(V::cvtToFloat(w), scale);
            if (useGain) f = V::mul(f, g);
            V::store(dst + k, f);
        }
        if (kSwap)
            PlainKernels().be32f(src + k, dst + k, n - k, gain);
        else
            PlainKernels().le32f(src + k, dst + k, n - k, gain);
    }
    static void le32f(const int32_t* src, float* dst, uint32_t n, float gain) { i32f<false>(src, dst, n, gain); }
    static void be32f(const int32_t* src, float* dst, uint32_t n, float gain) { i32f<true>(src, dst, n, gain); }

    static void f2fix8(const float* src, unsigned char* dst, uint32_t n) {
        const F s128 = V::set(128.0f);
        const I low = V::set32(0xFF);
        uint32_t k = 0;
        for (; k + 4 * N <= n; k += 4 * N) {
            I q[4];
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
        for (; k + static_cast<int32_t>(2 * N) <= n; k += 2 * N) {
            const F a = V::add(V::mul(V::load(src + k), gv), V::load(dst + k));
            const F b = V::add(V::mul(V::load(src + k + N), gv), V::load(dst + k + N));
            V::store(dst + k, a);
            V::store(dst + k + N, b);
        }
        PlainKernels().mixConst(dst + k, src + k, n - k, g);
    }
    static void mixRamp(float* dst, const float* src, int32_t n, float g, float step) {
        F gv = rampStart(g, step);
        const F adv = V::set(step * static_cast<float>(N));  // exact: a power-of-two multiple
        int32_t k = 0;
        for (; k + static_cast<int32_t>(N) <= n; k += N) {
            V::store(dst + k, V::add(V::mul(V::load(src + k), gv), V::load(dst + k)));
            gv = V::add(gv, adv);
        }
        PlainKernels().mixRamp(dst + k, src + k, n - k, rampAt(g, step, k), step);
    }
    static void scaleConst(float* dst, const float* src, int32_t n, float g) {
        const F gv = V::set(g);
        int32_t k = 0;
        for (; k + static_cast<int32_t>(2 * N) <= n; k += 2 * N) {
            const F a = V::mul(V::load(src + k), gv);
            const F b = V::mul(V::load(src + k + N), gv);
            V::store(dst + k, a);
            V::store(dst + k + N, b);
        }
        PlainKernels().scaleConst(dst + k, src + k, n - k, g);
    }
    static void scaleRamp(float* dst, const float* src, int32_t n, float g, float step) {
        F gv = rampStart(g, step);
        const F adv = V::set(step * static_cast<float>(N));
        int32_t k = 0;
        for (; k + static_cast<int32_t>(N) <= n; k += N) {
            V::store(dst + k, V::mul(V::load(src + k), gv));
            gv = V::add(gv, adv);
        }
        PlainKernels().scaleRamp(dst + k, src + k, n - k, rampAt(g, step, k), step);
    }

    static int32_t quantize(const float* src, float* dst, int32_t n, float* maxMag) {
        const F one = V::set(1.0f);
        const F minusOne = V::set(-1.0f);
        const F absMask = V::castF(V::set32(0x7FFFFFFF));
        F worst = V::set(0.0f);
        int32_t clipped = 0;
        int32_t k = 0;
        for (; k + static_cast<int32_t>(N) <= n; k += N) {
            const F x = V::load(src + k);
            const F lo = V::cmpLess(x, minusOne);
            const F hi = V::cmpLess(one, x);
            const F any = V::orF(lo, hi);
            const F r = V::orF(V::andNotF(any, x), V::orF(V::andF(lo, minusOne), V::andF(hi, one)));
            V::store(dst + k, r);
            clipped += __builtin_popcount(V::moveMask(any));
            worst = V::maxF(worst, V::andF(V::andF(x, absMask), any));
        }
        float lanes[N];
        V::store(lanes, worst);
        float w = 0.0f;
        for (uint32_t j = 0; j < N; ++j) w = lanes[j] > w ? lanes[j] : w;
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
