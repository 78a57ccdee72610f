// The inner loops of the contiguous routines, as a set of function pointers per instruction
// set: the plain sample-by-sample set (the reference every other set must match to the bit),
// the SSE2 set (the x86-64 floor) and an AVX2 set chosen at run time.
#pragma once

#include <cstdint>

namespace AudioSampleHighPerfRoutines {

struct Kernels {
    const char* name;
    void (*f2le16)(const float* src, int16_t* dst, uint32_t n);
    void (*f2be16)(const float* src, int16_t* dst, uint32_t n);
    void (*le16f)(const int16_t* src, float* dst, uint32_t n, float gain);
    void (*be16f)(const int16_t* src, float* dst, uint32_t n, float gain);
    void (*f2le24)(const float* src, char* dst, uint32_t n);
    void (*f2be24)(const float* src, char* dst, uint32_t n);
    void (*le24f)(const char* src, float* dst, uint32_t n, float gain);
    void (*be24f)(const char* src, float* dst, uint32_t n, float gain);
    void (*f2le32)(const float* src, int32_t* dst, uint32_t n);
    void (*f2be32)(const float* src, int32_t* dst, uint32_t n);
    void (*le32f)(const int32_t* src, float* dst, uint32_t n, float gain);
    void (*be32f)(const int32_t* src, float* dst, uint32_t n, float gain);
    void (*f2fix8)(const float* src, unsigned char* dst, uint32_t n);
    // dst[k] = src[k] x g + dst[k] with g constant (mixConst) or g + k x step exactly (mixRamp).
    void (*mixConst)(float* dst, const float* src, int32_t n, float g);
    void (*mixRamp)(float* dst, const float* src, int32_t n, float g, float step);
    // dst[k] = src[k] x g, likewise.
    void (*scaleConst)(float* dst, const float* src, int32_t n, float g);
    void (*scaleRamp)(float* dst, const float* src, int32_t n, float g, float step);
    // Clips to [-1, 1]; returns the clip count and leaves the largest clipped magnitude in *maxMag.
    int32_t (*quantize)(const float* src, float* dst, int32_t n, float* maxMag);
    // dst[k] = saturate(dst[k] + trunc(src[k] x 32767)).
    void (*addToInt16)(int16_t* dst, const float* src, int32_t n);
};

const Kernels& PlainKernels();
const Kernels& Sse2Kernels();
// Null when the processor lacks AVX2.
const Kernels* Avx2Kernels();
// The set the routine table uses: the widest the processor runs, or the one KIV_SIMD forces
// (CpuFeatures.h).
const Kernels& BestKernels();

// True when g + j x step is a float for every j in 0 .. n, so that adding the step one sample
// at a time never rounds and the gains can be formed in parallel.
bool RampIsExact(float g, float step, int32_t n);

}  // namespace AudioSampleHighPerfRoutines
