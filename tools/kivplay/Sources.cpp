// File and programme sources of the host.
#include "Sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AudioSampleHighPerfExport.h"
#include "XError.h"

namespace kivplay {
namespace {
using E = AudioSampleHighPerfRoutines::AudioSampleHighPerfExport;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

// Starts workers threads besides the one that calls Run, which takes jobs too; a pool of 1 thus
// runs two jobs at once.
JobPool::JobPool(int32_t workers) {
    for (int32_t i = 0; i < workers; ++i) iThreads.emplace_back(&JobPool::work, this);
}

JobPool::~JobPool() {
    {
        // Setting iQuit under the lock keeps a worker that has just tested its condition, but is
        // not yet asleep, from missing the wake-up and blocking the join forever.
        std::lock_guard<std::mutex> hold(iLock);
        iQuit = true;
    }
    iWake.notify_all();
    for (std::thread& t : iThreads) t.join();
}

// Shared by the workers and the caller of Run. It adopts the lock its caller holds and gives it
// back still locked through release(), so callers must wrap the mutex again afterwards. Job
// numbers are taken under the lock, so each job of a round runs once.
void JobPool::runJobs() {
    // Called with iLock held; each job runs unlocked.
    std::unique_lock<std::mutex> hold(iLock, std::adopt_lock);
    while (iNextJob < iJobs) {
        const int32_t j = iNextJob++;
        const std::function<void(int32_t)>* job = iJob;
        hold.unlock();
        try {
            (*job)(j);
        } catch (...) {
            // The lock is taken again before iError is touched, and continue keeps it held for the
            // next test. Only the first exception is kept, and the remaining jobs still run.
            hold.lock();
            if (!iError) iError = std::current_exception();
            continue;
        }
        hold.lock();
    }
    hold.release();
}

void JobPool::work() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(iLock);
    for (;;) {
        // Comparing generations, not just waiting for a signal, lets a worker that was busy or not
        // yet waiting at the notification still see the new round, and keeps it from entering the
        // same round twice.
        iWake.wait(hold, [&] { return iQuit || iGeneration != seen; });
        if (iQuit) return;
        seen = iGeneration;
        // Counted before runJobs can release the lock, so Run cannot see zero while this worker
        // has a job in hand.
        ++iBusy;
        hold.release();
        runJobs();
        hold = std::unique_lock<std::mutex>(iLock, std::adopt_lock);
        if (--iBusy == 0) iDoneCv.notify_all();
    }
}

// Runs job(0) to job(n - 1) and returns when all have ended, then rethrows the first exception.
// The pool has one set of round fields, so calls must not overlap, and a job must not call Run on
// its own pool.
void JobPool::Run(int32_t n, const std::function<void(int32_t)>& job) {
    std::unique_lock<std::mutex> hold(iLock);
    iJob = &job;
    iJobs = n;
    iNextJob = 0;
    iError = nullptr;
    ++iGeneration;
    iWake.notify_all();
    hold.release();
    runJobs();
    hold = std::unique_lock<std::mutex>(iLock, std::adopt_lock);
    // Workers that woke late find no job left; wait only for those still running one.
    iDoneCv.wait(hold, [&] { return iBusy == 0 && iNextJob >= iJobs; });
    // iJob points at the caller's function, which may be gone after the return. A worker waking
    // later finds no number left and does not use the pointer.
    iJob = nullptr;
    if (iError) std::rethrow_exception(iError);
}

// Opens the file, seeks to the start and prepares one converter per channel if the rates differ.
// iLength is in device-rate frames either way, which lets PrepareJob compare inputs of different
// rates.
FileSource::FileSource(const std::string& path, int32_t deviceRate, SRConverterQuality quality,
                       double startSeconds)
    : iPath(path), iDeviceRate(deviceRate) {
    E::Init();  // the sample routines this source uses, even before any device exists
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    iFile = sf_open(path.c_str(), SFM_READ, &info);
    // With no handle to ask, sf_strerror takes null and gives the reason of the failed open.
    if (!iFile) XRaise("KIVPLAY_INPUT_OPEN", XStr{"path"}, path.c_str(), XStr{"why"}, sf_strerror(nullptr));
    try {
        if (info.channels < 1 || info.samplerate < 1)
            XRaise("KIVPLAY_INPUT_OPEN", XStr{"path"}, path.c_str(), XStr{"why"}, "no channels or no sample rate");
        iChannels = info.channels;
        iFileRate = info.samplerate;
        // The start is counted in the file's own frames, as the seek comes before conversion: 1.5
        // s at 44100 Hz is frame 66150. A start exactly at the end is accepted and gives an empty
        // source.
        const int64_t start = static_cast<int64_t>(std::llround(startSeconds * iFileRate));
        if (start > info.frames)
            XRaise("KIVPLAY_START_PAST_END", XStr{"path"}, path.c_str(), XStr{"why"}, "--start lies past the end");
        if (start > 0 && sf_seek(iFile, start, SEEK_SET) < 0)
            XRaise("KIVPLAY_INPUT_OPEN", XStr{"path"}, path.c_str(), XStr{"why"}, "cannot seek to --start");
        iInFrames = info.frames - start;
        iInterleaved.assign(static_cast<size_t>(kBlock) * static_cast<size_t>(iChannels), 0);
        // Float files at the device's rate pass as they are, overs included. Converted, they go
        // through the integer converters, rounded to 32 bits and clipped there by the library's
        // conversion (libsndfile's own scaling would normalise them to the file's peak).
        const int sub = info.format & SF_FORMAT_SUBMASK;
        const bool floatFile = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
        iDirectFloat = floatFile && iFileRate == iDeviceRate;
        if (floatFile) iFloatInterleaved.assign(iInterleaved.size(), 0.0f);
        if (iFileRate == iDeviceRate || iInFrames == 0) {
            // Read deinterleaves straight from the frames as read.
            iLength = iInFrames;
        } else {
            iChanIn.assign(static_cast<size_t>(iChannels), std::vector<int32_t>(static_cast<size_t>(kBlock), 0));
            iChanOut.resize(static_cast<size_t>(iChannels));
            iProduced.assign(static_cast<size_t>(iChannels), 0);
            for (int32_t c = 0; c < iChannels; ++c) {
                std::unique_ptr<SpecificSRconverterBase<int32_t>> cvt(
                    Allocate32BitSRconverter(quality, iFileRate, iDeviceRate, false));
                // The converter takes no buffer longer than the stream it is told of.
                const int32_t maxIn = iInFrames < kBlock ? static_cast<int32_t>(iInFrames) : kBlock;
                iMaxIn = maxIn;
                // Preflight gives the largest output for maxIn frames, which sizes the buffer.
                // refill must therefore never pass more than iMaxIn frames at once.
                const int32_t maxOut = cvt->Preflight(maxIn, iInFrames);
                iChanOut[static_cast<size_t>(c)].assign(static_cast<size_t>(maxOut), 0);
                iLength = cvt->GetTotalSamplesInDestRate();
                iCvt.push_back(std::move(cvt));
            }
            // Channels convert independently, a few at a time on their own cores.
            const unsigned cores = std::thread::hardware_concurrency();
            // The calling thread counts as one, hence the - 1. Two channels on 8 cores give min(2,
            // 4) - 1 = 1 worker. A mono file gets no pool, nor does a machine whose core count is
            // unknown and reported as 0.
            int32_t workers = std::min<int32_t>(iChannels, cores > 2 ? static_cast<int32_t>(cores / 2) : 1) - 1;
            if (workers > 7) workers = 7;
            if (workers > 0) iPool.reset(new JobPool(workers));
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the file has to be closed
        // here.
        sf_close(iFile);
        iFile = nullptr;
        throw;
    }
}

FileSource::~FileSource() {
    if (iFile) sf_close(iFile);
}

std::string FileSource::Describe() const {
    return iPath + " (" + std::to_string(iChannels) + " ch, " + std::to_string(iFileRate) + " Hz)";
}

// Loads the next block and returns false only at the end of the stream. Reading, conversion to
// integers and resampling happen here; Read only copies the result out.
bool FileSource::refill() {
    // A converter may hold a block back (its filter's delay): step until something comes out
    // or the stream is drained.
    iOutPos = 0;
    iOutHave = 0;
    while (iOutHave == 0 && !iDrained) {
        int32_t n = 0;
        if (!iInputDone) {
            const int64_t left = iInFrames - iInRead;
            const int32_t want = left < iMaxIn ? static_cast<int32_t>(left) : iMaxIn;
            if (want > 0) {
                const sf_count_t got = iFloatInterleaved.empty()
                                           ? sf_readf_int(iFile, iInterleaved.data(), want)
                                           : sf_readf_float(iFile, iFloatInterleaved.data(), want);
                // A short read counts as a failure only if libsndfile reports an error; otherwise
                // it is the end of the data.
                if (got < 0 || (got < want && sf_error(iFile) != SF_ERR_NO_ERROR))
                    XRaise("KIVPLAY_INPUT_READ", XStr{"path"}, iPath.c_str(), XStr{"why"}, sf_strerror(iFile));
                n = static_cast<int32_t>(got);
                if (!iDirectFloat && !iFloatInterleaved.empty() && n > 0)
                    E::Flt32ToLEFix32(iFloatInterleaved.data(), iInterleaved.data(),
                                      static_cast<uint32_t>(n) * static_cast<uint32_t>(iChannels), nullptr);
            }
            iInRead += n;
            // A file shorter than its header said ends where its data ends.
            if (n < want || iInRead >= iInFrames) iInputDone = true;
        }
        // Without converters the frames just read are the output, left interleaved in iInterleaved
        // or iFloatInterleaved.
        if (iCvt.empty()) {
            iOutHave = n;
        } else {
            const size_t nc = static_cast<size_t>(iChannels);
            // Safe to run in parallel because each call writes only its own channel's buffers and
            // its own iProduced entry, and only reads the shared interleaved block.
            const auto convert = [&](int32_t ci) {
                const size_t c = static_cast<size_t>(ci);
                int32_t* in = iChanIn[c].data();
                for (int32_t k = 0; k < n; ++k) in[k] = iInterleaved[static_cast<size_t>(k) * nc + c];
                // The last buffer of the stream also delivers what the converter holds back.
                iProduced[c] = iCvt[c]->Process(in, n, iChanOut[c].data(), nullptr, iInputDone);
            };
            if (iPool)
                iPool->Run(iChannels, convert);
            else
                for (int32_t c = 0; c < iChannels; ++c) convert(c);
            // Every channel has the same rates and input, so the same count.
            iOutHave = iProduced[0];
        }
        // After the last input the loop goes on with n = 0 until a pass yields nothing, so a tail
        // longer than one output block is not lost.
        if (iInputDone && iOutHave == 0) iDrained = true;
    }
    return iOutHave > 0;
}

// Fills across block borders, so fewer than maxFrames frames come back only at the end of the
// stream, and 0 from then on. The tail of out is left unwritten.
int32_t FileSource::Read(float* const* out, int32_t maxFrames) {
    int32_t done = 0;
    while (done < maxFrames) {
        if (iOutPos >= iOutHave && !refill()) break;
        int32_t n = iOutHave - iOutPos;
        if (n > maxFrames - done) n = maxFrames - done;
        // Without a converter the block is still interleaved as read: channel c of frame k
        // lies at k * channels + c.
        const size_t at = static_cast<size_t>(iOutPos) * static_cast<size_t>(iChannels);
        // For a stereo block without a converter at iOutPos = 100, at is 200, and channel 1 is
        // read from 201 in steps of 2. Converted channels have a buffer each, so there the step is
        // 1.
        for (int32_t c = 0; c < iChannels; ++c) {
            if (iDirectFloat)
                E::CopyWithStride(out[c] + done, iFloatInterleaved.data() + at + static_cast<size_t>(c), 1, iChannels, n);
            else if (iCvt.empty())
                E::CopyInt32ToKIVsampleWithStride(out[c] + done, iInterleaved.data() + at + static_cast<size_t>(c), 1,
                                                  iChannels, n);
            else
                E::CopyInt32ToKIVsampleWithStride(out[c] + done, iChanOut[static_cast<size_t>(c)].data() + iOutPos, 1, 1,
                                                  n);
        }
        iOutPos += n;
        done += n;
    }
    return done;
}

// iEnd holds the running end of each section in frames, so section i spans iEnd[i - 1] to iEnd[i].
// A start past the end is held at the end, leaving an empty source where a file would raise an
// error.
ProgrammeSource::ProgrammeSource(int32_t rate, double startSeconds) : iRate(rate) {
    const double lens[4] = {kToneSeconds, kSweepSeconds, kPanSeconds, kSilenceSeconds};
    int64_t at = 0;
    for (int i = 0; i < 4; ++i) {
        at += static_cast<int64_t>(std::llround(lens[i] * rate));
        iEnd[i] = at;
    }
    iStart = std::min(iEnd[3], static_cast<int64_t>(std::llround(startSeconds * rate)));
    iPos = iStart;
}

std::string ProgrammeSource::Describe() const {
    return "built-in programme: 997 Hz tone, 20 Hz-20 kHz sweep, 440 Hz pan left to right, silence";
}

// Writes a single channel, out[0]. iPos counts from the beginning of the programme, not from
// --start, so a late start enters each section at the right phase.
int32_t ProgrammeSource::Read(float* const* out, int32_t maxFrames) {
    int32_t n = 0;
    const double fs = iRate;
    const double sweepLen = static_cast<double>(iEnd[1] - iEnd[0]) / fs;
    const double ratio = 20000.0 / 20.0;
    for (; n < maxFrames && iPos < iEnd[3]; ++n, ++iPos) {
        double v = 0.0;
        if (iPos < iEnd[0]) {
            v = std::sin(2.0 * kPi * 997.0 * static_cast<double>(iPos) / fs);
        } else if (iPos < iEnd[1]) {
            const double t = static_cast<double>(iPos - iEnd[0]) / fs;
            // This is the integral of a frequency rising exponentially from 20 Hz to 20 kHz;
            // putting the momentary frequency straight into the sine would sweep wrongly. Halfway
            // through, the frequency is 20 * sqrt(1000), about 632 Hz.
            const double phase = 2.0 * kPi * 20.0 * sweepLen / std::log(ratio) * (std::pow(ratio, t / sweepLen) - 1.0);
            v = std::sin(phase);
        } else if (iPos < iEnd[2]) {
            v = std::sin(2.0 * kPi * 440.0 * static_cast<double>(iPos - iEnd[1]) / fs);
        }
        out[0][n] = static_cast<float>(kLevel * v);
    }
    return n;
}

// frame counts from the source's start, so iStart is added to reach programme time. The pan
// section runs from 0 (left) up to 0x8000 (right), with 0x4000 at its middle; everywhere else the
// tone stays centred.
int32_t ProgrammeSource::PanAt(int32_t, int64_t frame) const {
    frame += iStart;
    if (frame < iEnd[1] || frame >= iEnd[2]) return 0x4000;
    const double t = static_cast<double>(frame - iEnd[1]) / static_cast<double>(iEnd[2] - iEnd[1]);
    return static_cast<int32_t>(std::lround(t * 0x8000));
}

// The frames where PanAt jumps: from the centre to hard left, and from the right back to the
// centre. They count from the source's start, so a start beyond a break makes that one negative.
std::vector<int64_t> ProgrammeSource::PanBreaks() const { return {iEnd[1] - iStart, iEnd[2] - iStart}; }

}  // namespace kivplay
