// Shared helpers of the device module tests: a scratch folder, FIFO filling, an offline render
// and reading a file back as integers or floats.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "KIVFileDevice.h"
#include "KIVbiFiFo.h"
#include "WaitUntil.h"

namespace kivdevtest {

class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/kivdev-XXXXXX";
        const char* d = mkdtemp(tmpl);
        iPath = d ? d : "/tmp";
    }
    ~ScratchDir() {
        const std::string cmd = "rm -rf '" + iPath + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    std::string File(const std::string& name) const { return iPath + "/" + name; }
    const std::string& Path() const { return iPath; }

private:
    std::string iPath;
};

// Gives the samples to the channel's play FIFO (type 0) in direction dir; a reverse give puts
// them just below what is there, so the reverse taker plays the last sample first.
inline void GiveSamples(AAudioDev* dev, int chnl, const std::vector<float>& v, int dir = 1) {
    TSbiFiFo<KIVfltSample>* f = dev->GetSampleFiFo(chnl, 0);
    const int32_t n = static_cast<int32_t>(v.size());
    int32_t done = 0;
    while (done < n) {
        int32_t k = f->MaxGiveReq(dir);
        if (k > n - done) k = n - done;
        KIVfltSample* p = f->ReqGivePtr(k, dir);
        const float* from = dir > 0 ? v.data() + done : v.data() + (n - done - k);
        for (int32_t i = 0; i < k; ++i) p[i] = from[i];
        f->AckGivePtr(p, k, dir);
        done += k;
    }
}

// Arms, plays and waits for the audio thread to end by itself; then stops.
inline bool RenderToEnd(KIVFileDevice* dev, int dir = 1, double timeoutSeconds = 20.0) {
    dev->Prepare();
    dev->Arm(dir);
    dev->Play();
    const bool finished =
        kivtest::WaitUntil([dev] { return dev->HasFinished(); }, timeoutSeconds, std::chrono::milliseconds(2));
    dev->Stop();
    return finished;
}

struct FileData {
    int32_t channels = 0;
    int32_t rate = 0;
    int64_t frames = 0;
    std::vector<int32_t> ints;    // sf_readf_int: left-aligned 32-bit words
    std::vector<float> floats;    // sf_readf_float with normalisation off: the stored floats
};

inline FileData ReadBack(const std::string& path, bool asFloat) {
    FileData d;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return d;
    d.channels = info.channels;
    d.rate = info.samplerate;
    d.frames = info.frames;
    const size_t total = static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels);
    if (asFloat) {
        d.floats.resize(total);
        sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        sf_readf_float(f, d.floats.data(), info.frames);
    } else {
        d.ints.resize(total);
        sf_readf_int(f, d.ints.data(), info.frames);
    }
    sf_close(f);
    return d;
}

inline KIVFileDevice* MakeDevice(int32_t channels, int32_t buses, int32_t frame, int32_t rate = 48000) {
    KIVFileDevice::Config c;
    c.name = "TestFile";
    c.channels = channels;
    c.buses = buses;
    c.frameSamps = frame;
    c.rate = rate;
    return KIVFileDevice::New(c);
}

}  // namespace kivdevtest
