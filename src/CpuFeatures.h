// The one place that asks the processor what it has and decides which instruction set the
// routines and the converters run: the widest one present, unless KIV_SIMD asks for less.
#pragma once

namespace kivcpu {

// Instruction sets of the inner loops, narrowest first. Every set gives the same bits.
enum class SimdLevel : int { kPlain = 0, kSse2 = 1, kAvx2 = 2 };

struct Features {
    bool avx2;       // AVX2 with the operating system saving the YMM state
    bool prefetchw;  // PREFETCHW (CPUID 8000_0001h ECX bit 8)
};

// What the processor has, probed once.
const Features& Detected();

// The set the inner loops use: the widest present, or the one KIV_SIMD names ("plain", "sse2",
// "avx2") when the processor has it; read once, on first use. A debugging aid: forcing the
// plain or SSE2 loops changes the speed, never a result.
SimdLevel ChosenLevel();

// The choice for an override value (null when unset) on a processor whose widest set is
// widest. An unknown value or a set the processor lacks leaves widest; *understood tells which.
SimdLevel ChooseLevel(const char* value, SimdLevel widest, bool* understood);

const char* LevelName(SimdLevel level);

}  // namespace kivcpu
