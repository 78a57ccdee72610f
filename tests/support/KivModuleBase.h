// A base for the small device modules of the tests and benchmarks: full-size parameter tables,
// one bus per channel, and every parameter at its default.
#pragma once

#include <cstdint>
#include <cstring>

#include "AAudioDev.h"

namespace kivtest {

template <class D>
class KivModuleBase : public AAudioDev {
public:
    static D* MakeModule(const char* name, int32_t nChannels) {
        D* d = new D();
        d->iNDevParams = kKivNDevParams;
        d->iNChnlParams = kKivNChnlParams;
        d->iNBusParams = kKivNBusParams;
        d->iNFifoTypes = 40;
        kivDevInfo_t info;
        std::memset(&info, 0, sizeof info);
        info.kivNChnls = nChannels;
        info.kivNBusses = nChannels;
        info.kivDevName = name;
        info.kivMaxSegsPerFrame = 8;
        d->IAudioDev(&info);
        d->Restart();
        return d;
    }
};

}  // namespace kivtest
