// The polyphase kernels written once over a traits class Tr that wraps one instruction set
// and sum type (Tr::V vectors of Tr::kWidth values, a sum's lanes in Tr::kVecs of them). Included
// by one source file per instruction set, each compiling it for its own target; this header
// pulls in no inline library code, so nothing compiled for a wider target is shared.
#pragma once

#include <cstdint>

#include "PolyphaseKernels.h"

namespace kivsrc {
namespace {

// M windows (at most Tr::kMaxWindows) against their rows; with kSameRow the one row c[0] is loaded once
// for all of them. Unrolled over windows and vectors so that every lane sum stays in a register.
template <class Tr, int M, bool kSameRow>
__attribute__((always_inline)) inline void dotMany(const typename Tr::F* const* x, const typename Tr::F* const* c, int32_t taps,
                    typename Tr::F* sums, int64_t stride) {
    typedef typename Tr::V V;
    const typename Tr::F* xs[M];
    const typename Tr::F* cs[M];
    V acc[M][Tr::kVecs];
#pragma GCC unroll 8
    for (int k = 0; k < M; ++k) {
        xs[k] = x[k];
        cs[k] = kSameRow ? c[0] : c[k];
#pragma GCC unroll 4
        for (int v = 0; v < Tr::kVecs; ++v) acc[k][v] = Tr::Zero();
    }
    for (int32_t j = 0; j < taps; j += Tr::kVecs * Tr::kWidth) {
#pragma GCC unroll 4
        for (int v = 0; v < Tr::kVecs; ++v) {
            const int32_t at = j + v * Tr::kWidth;
            const V shared = Tr::Load(cs[0] + at);
#pragma GCC unroll 8
            for (int k = 0; k < M; ++k) {
                const V cv = kSameRow ? shared : Tr::Load(cs[k] + at);
                acc[k][v] = Tr::Add(acc[k][v], Tr::Mul(Tr::Load(xs[k] + at), cv));
            }
        }
    }
    Tr::Fold(acc, M, sums, stride);
}

// m windows (1 ... 8) against one row, for the kernel table, as many at a time as the
// registers hold.
template <class Tr, int M>
void sameRowOf(const typename Tr::F* const* x, const typename Tr::F* c, int32_t taps, typename Tr::F* sums,
               int64_t stride) {
    const typename Tr::F* rows[1] = {c};
    if constexpr (M <= Tr::kMaxWindows) {
        dotMany<Tr, M, true>(x, rows, taps, sums, stride);
    } else {
        dotMany<Tr, Tr::kMaxWindows, true>(x, rows, taps, sums, stride);
        sameRowOf<Tr, M - Tr::kMaxWindows>(x + Tr::kMaxWindows, c, taps, sums + Tr::kMaxWindows * stride, stride);
    }
}

template <class Tr>
void dot4Of(const typename Tr::F* const* x, const typename Tr::F* const* c, int32_t taps, typename Tr::F* sums) {
    if constexpr (Tr::kMaxWindows >= 4) {
        dotMany<Tr, 4, false>(x, c, taps, sums, 1);
    } else {
        dotMany<Tr, 2, false>(x, c, taps, sums, 1);
        dotMany<Tr, 2, false>(x + 2, c + 2, taps, sums + 2, 1);
    }
}

template <class Tr>
PolyDotKernels<typename Tr::F> KernelsOf() {
    return {{&sameRowOf<Tr, 1>, &sameRowOf<Tr, 2>, &sameRowOf<Tr, 3>, &sameRowOf<Tr, 4>, &sameRowOf<Tr, 5>,
             &sameRowOf<Tr, 6>, &sameRowOf<Tr, 7>, &sameRowOf<Tr, 8>},
            &dot4Of<Tr>};
}

}  // namespace
}  // namespace kivsrc
