// The expected output samples of a render: float samples of a mix, as raw little-endian
// float32, converted to a file's integer format by the library's routine table, the same
// conversion the file device applies to its buses.
// Usage: kiv_e2e_convert 16|24|32 MIX.f32 OUT.raw
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AudioSampleHighPerfExport.h"

using E = AudioSampleHighPerfRoutines::AudioSampleHighPerfExport;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s 16|24|32 MIX.f32 OUT.raw\n", argv[0]);
        return 2;
    }
    const int bits = std::atoi(argv[1]);
    if (bits != 16 && bits != 24 && bits != 32) {
        std::fprintf(stderr, "%s: bits must be 16, 24 or 32\n", argv[0]);
        return 2;
    }
    std::FILE* in = std::fopen(argv[2], "rb");
    if (!in) {
        std::perror(argv[2]);
        return 1;
    }
    std::vector<float> mix;
    float chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, sizeof(float), 4096, in)) > 0) mix.insert(mix.end(), chunk, chunk + got);
    std::fclose(in);

    E::Init();
    const uint32_t n = static_cast<uint32_t>(mix.size());
    std::vector<char> out(static_cast<size_t>(n) * static_cast<size_t>(bits / 8));
    if (bits == 16)
        E::Flt32ToLEFix16(mix.data(), reinterpret_cast<int16_t*>(out.data()), n);
    else if (bits == 24)
        E::Flt32ToLEFix24(mix.data(), out.data(), n, nullptr);
    else
        E::Flt32ToLEFix32(mix.data(), reinterpret_cast<int32_t*>(out.data()), n, nullptr);

    std::FILE* o = std::fopen(argv[3], "wb");
    if (!o || std::fwrite(out.data(), 1, out.size(), o) != out.size() || std::fclose(o) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
