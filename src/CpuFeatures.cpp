// Processor features and the instruction-set choice (see CpuFeatures.h).
#include "CpuFeatures.h"

#include <cpuid.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "CoreServices.h"

namespace kivcpu {

namespace {
Features probe() {
    Features f{};
    // Needed before __builtin_cpu_supports when the probe runs during static initialisation, ahead
    // of the runtime's own setup.
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2") != 0;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __get_cpuid returns 0 when the processor has no such leaf, and the && then keeps the
    // unfilled c from being tested.
    f.prefetchw = __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 8)) != 0;
    return f;
}
}  // namespace

const Features& Detected() {
    static const Features sFeatures = probe();
    return sFeatures;
}

const char* LevelName(SimdLevel level) {
    switch (level) {
        case SimdLevel::kPlain: return "plain";
        case SimdLevel::kSse2: return "sse2";
        case SimdLevel::kAvx2: return "avx2";
    }
    return "?";
}

SimdLevel ChooseLevel(const char* value, SimdLevel widest, bool* understood) {
    *understood = true;
    if (!value || !*value) return widest;
    // Takes the named set only if it is no wider than widest. With widest at kSse2, "plain" gives
    // kPlain, while "avx2" matches but is too wide, so the loop ends, *understood becomes false
    // and kSse2 is returned.
    for (SimdLevel level : {SimdLevel::kPlain, SimdLevel::kSse2, SimdLevel::kAvx2}) {
        if (std::strcmp(value, LevelName(level)) != 0) continue;
        if (level <= widest) return level;
        break;  // the processor lacks it
    }
    *understood = false;
    return widest;
}

SimdLevel ChosenLevel() {
    // The static keeps the first answer, so a later change to the environment has no effect and
    // the message below is not repeated.
    static const SimdLevel sLevel = [] {
        const SimdLevel widest = Detected().avx2 ? SimdLevel::kAvx2 : SimdLevel::kSse2;
        const char* value = std::getenv("KIV_SIMD");
        bool understood = true;
        const SimdLevel level = ChooseLevel(value, widest, &understood);
        // value is not null here, since ChooseLevel counts an unset or empty variable as
        // understood.
        if (!understood)
            dprintf1("KIV_SIMD=%s is not one of plain, sse2, avx2 this processor runs; using %s\n", value,
                     LevelName(level));
        return level;
    }();
    return sLevel;
}

}  // namespace kivcpu
