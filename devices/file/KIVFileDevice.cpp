// The file device module: its audio thread, the frame processing over the shared mix engine,
// the conversion of the buses to the file's integer format, and the record input.
#include "KIVFileDevice.h"

#include <time.h>

#include <cerrno>
#include <cstring>

#include "KIVRecordPath.h"
#include "AudioSampleHighPerfExport.h"
#include "KIVbiFiFo.h"
#include "XError.h"

namespace {
using E = AudioSampleHighPerfRoutines::AudioSampleHighPerfExport;
// How long the offline audio thread sleeps while it waits for the feeder.
constexpr long kInputPollNs = 200000;

// The device whose audio thread this is, so that Stop called from the interrupt path does
// not try to join its own thread.
thread_local const KIVFileDevice* tAudioThreadOf = nullptr;

// Maps the device's sample format to the libsndfile subtype that OpenOutput joins to the container
// type. A value outside the enum falls through to 0, which names no subtype, so sf_format_check
// refuses it before a file is created.
int subFormatOf(KIVFileDevice::SampleFormat f) {
    switch (f) {
        case KIVFileDevice::kInt16: return SF_FORMAT_PCM_16;
        case KIVFileDevice::kInt24: return SF_FORMAT_PCM_24;
        case KIVFileDevice::kInt32: return SF_FORMAT_PCM_32;
        case KIVFileDevice::kFloat32: return SF_FORMAT_FLOAT;
    }
    return 0;
}

void sleepNs(long ns) {
    timespec t{0, ns};
    nanosleep(&t, nullptr);
}
}  // namespace

KIVFileDevice::KIVFileDevice() = default;
KIVFileDevice::~KIVFileDevice() = default;

// Builds the device in a fixed order: range checks before anything is allocated, then the table
// sizes, the base's set-up, the restart to defaults, and last the rate and frame size, which the
// restart would otherwise overwrite. A raise after the allocation disposes of the half-built
// device and passes on to the caller.
KIVFileDevice* KIVFileDevice::New(const Config& config) {
    if (config.channels < 1 || config.buses < 1)
        XRaise("KIV_FILE_BAD_CONFIG", XInt32{"channels"}, config.channels, XInt32{"buses"}, config.buses);
    if (config.rate < 1 || config.rate > 768000)
        XRaise("KIV_FILE_BAD_RATE", XInt32{"rate"}, config.rate);
    if (config.frameSamps < 1 || config.frameSamps > 65536)
        XRaise("KIV_FILE_BAD_FRAME", XInt32{"frameSamps"}, config.frameSamps);
    KIVFileDevice* d = new KIVFileDevice();
    // The table sizes come first: IAudioDev allocates by them.
    d->iNDevParams = kKivNDevParams;
    d->iNChnlParams = kKivNChnlParams;
    d->iNBusParams = kKivNBusParams;
    d->iNFifoTypes = kKivNFifoTypes;
    kivDevInfo_t info;
    std::memset(&info, 0, sizeof info);
    info.kivNChnls = config.channels;
    info.kivNBusses = config.buses;
    info.kivDevName = config.name;
    info.kivMaxSegsPerFrame = KIV_MAX_GAIN_SEGS;
    info.kivSampleRates[0] = config.rate;
    info.kivNSampleRates = 1;
    try {
        d->IAudioDev(&info);
        d->Restart();
        d->iRate = config.rate;
        d->SetDevParam(kivDevPar::SRate, config.rate);
        // The engine is configured before the frame size is set, because SetDevParam hands the
        // frame size on to the engine and then sizes this device's buffers from the engine's
        // longest frame.
        d->iEngine.Configure(config.channels, config.buses, config.frameSamps);
        d->SetDevParam(kivDevPar::AudioFrameSize, config.frameSamps);  // fixed-size audio frames
    } catch (...) {
        d->Dispose();
        throw;
    }
    return d;
}

// The audio thread is joined before the files are closed, because writeBuses and recordFrame use
// both handles without a lock.
void KIVFileDevice::Dispose() {
    if (iThread.joinable()) {
        iStopRequest.store(true, std::memory_order_release);
        iThread.join();
    }
    if (iOut) sf_close(iOut);
    iOut = nullptr;
    CloseRecordInput();
    AAudioDev::Dispose();
}

// Needs a stopped device, since the audio thread reads iOut, iFormat and iRawLE unguarded. An
// output that is still open is finished first, and a failure there raises before the new file is
// touched. The file gets one channel per bus at the device's current rate.
void KIVFileDevice::OpenOutput(const std::string& path, int majorFormat, SampleFormat format) {
    if (!IsStopped()) XRaise("KIV_FILE_NOT_STOPPED", XStr{"path"}, path.c_str());
    CloseOutput();
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = iRate;
    info.channels = iDevInfo.kivNBusses;
    info.format = majorFormat | subFormatOf(format);
    if (!sf_format_check(&info))
        XRaise("KIV_FILE_FORMAT_UNSUPPORTED", XStr{"path"}, path.c_str(), XInt32{"bits"}, static_cast<int32_t>(format));
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) XRaise("KIV_FILE_OPEN_FAILED", XStr{"path"}, path.c_str(), XStr{"why"}, sf_strerror(nullptr));
    iOut = f;
    iOutPath = path;
    iFormat = format;
    // Little-endian PCM containers take the routines' output byte for byte; the others get
    // the same integers through sf_write_short (16 bits) or sf_write_int, which only move
    // them into place.
    const int major = majorFormat & SF_FORMAT_TYPEMASK;
    const bool leContainer =
        major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_W64 || major == SF_FORMAT_RF64;
    // Three things must hold for raw writes: integer samples, a container from the list, and no
    // byte swap needed. The last is asked of the open file because majorFormat may also carry
    // endian bits, which the type mask above strips.
    iRawLE = format != kFloat32 && leContainer && sf_command(f, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_FALSE;
    sizeFrameBuffers();
    // The count starts again for each output file, so the render limit is measured from the start
    // of this one.
    iWritten.store(0, std::memory_order_release);
}

void KIVFileDevice::CloseOutput() {
    if (!iOut) return;
    SNDFILE* f = iOut;
    // Cleared before anything can raise, so a repeated call returns at once instead of closing the
    // same handle twice.
    iOut = nullptr;
    sf_write_sync(f);
    // Read before sf_close, which frees the handle and its error state with it. An earlier error
    // takes precedence over the result of the close in the message.
    const int err = sf_error(f);
    const int rc = sf_close(f);
    if (err != SF_ERR_NO_ERROR || rc != 0)
        XRaise("KIV_FILE_CLOSE_FAILED", XStr{"path"}, iOutPath.c_str(),
               XStr{"why"}, sf_error_number(err != SF_ERR_NO_ERROR ? err : rc));
}

void KIVFileDevice::OpenRecordInput(const std::string& path) {
    if (!IsStopped()) XRaise("KIV_FILE_NOT_STOPPED", XStr{"path"}, path.c_str());
    CloseRecordInput();
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) XRaise("KIV_FILE_OPEN_FAILED", XStr{"path"}, path.c_str(), XStr{"why"}, sf_strerror(nullptr));
    // There is no resampling on the record side, so a file at another rate is refused. The local
    // handle is closed here because iRecIn does not own it yet.
    if (info.samplerate != iRate) {
        sf_close(f);
        XRaise("KIV_FILE_RATE_MISMATCH", XStr{"path"}, path.c_str(), XInt32{"fileRate"}, info.samplerate,
               XInt32{"deviceRate"}, iRate);
    }
    iRecIn = f;
    iRecChannels = info.channels;
    sizeFrameBuffers();
}

// Sizes the conversion buffers for the longest frame, so that no frame allocates on the audio
// thread. iConv has 4 bytes a sample, enough for the 2 or 3 that the packed formats use: 1024
// samples on 2 buses get 8192 bytes, of which 24 bits fill 6144. iRecFlt holds a single channel,
// as recordFrame handles one bus at a time. It must run again whenever the frame size or the
// record file's channel count changes.
void KIVFileDevice::sizeFrameBuffers() {
    const size_t frame = static_cast<size_t>(iEngine.MaxFrameSamps());
    iConv.assign(frame * static_cast<size_t>(iDevInfo.kivNBusses) * 4, 0);
    iWide.assign(frame * static_cast<size_t>(iDevInfo.kivNBusses), 0);
    iRecInts.assign(frame * static_cast<size_t>(iRecChannels), 0);
    iRecFlt.assign(frame, 0.0f);
}

// Only the frame size is special, because the buffers depend on it. Other parameters go straight
// to the base, also while running: ProcessOneFrame moves the sample position through here on each
// frame.
void KIVFileDevice::SetDevParam(int32_t par, int64_t value) {
    if (par != kivDevPar::AudioFrameSize) {
        AAudioDev::SetDevParam(par, value);
        return;
    }
    if (!IsStopped()) XRaise("KIV_FILE_NOT_STOPPED", XStr{"parName"}, "KIV_DEVPAR_AUDIO_FRAME_SIZE");
    AAudioDev::SetDevParam(par, value);
    // 0 means frames of a video frame's samples: the longest of those bounds the buffers.
    const int64_t longest = value > 0 ? value : static_cast<int64_t>(GetSampsInVideoFrame(0)) + 2;
    if (longest > 1 << 20) XRaise("KIV_FILE_BAD_FRAME", XInt32{"frameSamps"}, static_cast<int32_t>(longest));
    iEngine.SetMaxFrame(static_cast<int32_t>(longest));
    sizeFrameBuffers();
}

void KIVFileDevice::CloseRecordInput() {
    if (iRecIn) sf_close(iRecIn);
    iRecIn = nullptr;
    iRecChannels = 0;
}

void KIVFileDevice::Arm(int dir) {
    if (IsStopped()) {
        // A thread that ended by itself (underrun stop, error) is joined before the device is
        // touched again; a stopped transport ends its loop.
        if (iThread.joinable()) iThread.join();
        iEngine.Reset();
    }
    AAudioDev::Arm(dir);
}

void KIVFileDevice::Play() {
    // Assigning to a std::thread that is still joinable terminates the process, so a thread left
    // over from an earlier run is joined first.
    if (IsArmed() && iThread.joinable()) iThread.join();
    // The transport must be playing and the flags reset before the thread starts: its loop ends as
    // soon as it sees a stop request or a transport that is not playing. An error still held from
    // before stays pending.
    AAudioDev::Play();
    iErrorPending.store(iDeferred.IsHolding(), std::memory_order_release);
    iStopRequest.store(false, std::memory_order_release);
    iFinished.store(false, std::memory_order_release);
    iThread = std::thread(&KIVFileDevice::audioThread, this);
}

void KIVFileDevice::Stop() {
    if (tAudioThreadOf == this) {
        // From the interrupt path (underrun mode 5, a deferred error): the thread sees the
        // stopped transport and ends by itself.
        AAudioDev::Stop();
        return;
    }
    // The request comes before the join, since it is what ends both the frame loop and a wait for
    // input. The transport stops after the join, so no frame is in progress when the base changes
    // state.
    iStopRequest.store(true, std::memory_order_release);
    if (iThread.joinable()) iThread.join();
    AAudioDev::Stop();
}

// The base stores the error first and the flag is released after it. CheckException loads the flag
// with acquire, so a host thread that sees it set also sees the complete error.
void KIVFileDevice::SetDeferredException(XError err) {
    AAudioDev::SetDeferredException(err);
    iErrorPending.store(true, std::memory_order_release);
}

void KIVFileDevice::CheckException() {
    if (!iErrorPending.load(std::memory_order_acquire)) return;
    AAudioDev::CheckException();
}

void KIVFileDevice::ClearException() {
    AAudioDev::ClearException();
    iErrorPending.store(false, std::memory_order_release);
}

void KIVFileDevice::SetHWSampleRate(int32_t rate) {
    AAudioDev::SetHWSampleRate(rate);
    // Zero or less leaves the old rate in place; iRate is the divisor in the audio thread's
    // deadlines and must stay positive.
    if (rate > 0) iRate = rate;
}

void KIVFileDevice::ChangeSpeed(int32_t speed) { iEngine.SetSpeed(speed); }

void KIVFileDevice::GetProjectedSpeedTransitionSample(int32_t, int64_t* samplePos) {
    // A new speed takes effect with the next frame.
    if (samplePos) *samplePos = GetDevParam(kivDevPar::SamplePos);
}

int32_t KIVFileDevice::GetMaxProcSamps(int32_t limit, int dir) {
    // The base counts source samples; at a play speed other than 1 a frame of n output samples
    // reads more or fewer of them.
    const int32_t out = iEngine.OutputSampsFrom(AAudioDev::GetMaxProcSamps(0x7FFFFFFF, dir));
    // Samples past the render limit are never written: a FIFO that holds everything up to the
    // limit is not short.
    if (iLimit >= 0 && out >= iLimit - iWritten.load(std::memory_order_relaxed)) return limit;
    return out < limit ? out : limit;
}

void KIVFileDevice::ProcessOneFrame(int32_t nSamps, int32_t, int dir) {
    const int32_t consumed = iEngine.MixFrame(this, nSamps, dir);
    const int64_t pos = GetDevParam(kivDevPar::SamplePos);
    // The position moves by the source samples read, not by the output samples made, and follows
    // the direction: 512 samples read in reverse take 10000 to 9488.
    SetDevParam(kivDevPar::SamplePos, pos + static_cast<int64_t>(consumed) * dir);
    writeBuses(nSamps);
    recordFrame(nSamps, dir);
}

// The sample position stays where it is, but silence is written and recording goes on, so the
// output file and the recording keep their length in time.
void KIVFileDevice::SuspendOneFrame(int32_t nSamps, int32_t, int dir) {
    iEngine.SilenceFrame(nSamps);
    writeBuses(nSamps);
    recordFrame(nSamps, dir);
}

void KIVFileDevice::writeBuses(int32_t nOut) {
    const int64_t written = iWritten.load(std::memory_order_relaxed);
    // Cuts the frame that crosses the limit: with 47104 written and a limit of 48000, a frame of
    // 1024 becomes 896. A limit already passed gives 0 and nothing is written.
    if (iLimit >= 0 && written + nOut > iLimit) nOut = static_cast<int32_t>(iLimit > written ? iLimit - written : 0);
    if (nOut <= 0) return;
    if (iOut) {
        const int32_t nb = iDevInfo.kivNBusses;
        const uint32_t total = static_cast<uint32_t>(nOut) * static_cast<uint32_t>(nb);
        const float* src = iEngine.Buses();
        // Both counts are in frames unless a raw write changes want to bytes, because sf_write_raw
        // counts bytes and the sf_writef calls count frames. For 1024 frames on 2 buses at 24
        // bits, want is 6144.
        sf_count_t done = 0, want = nOut;
        switch (iFormat) {
            case kFloat32:
                done = sf_writef_float(iOut, src, nOut);
                break;
            case kInt16: {
                int16_t* s16 = reinterpret_cast<int16_t*>(iConv.data());
                E::Flt32ToLEFix16(src, s16, total);
                if (iRawLE) {
                    want = static_cast<sf_count_t>(total) * 2;
                    done = sf_write_raw(iOut, s16, want);
                } else {
                    done = sf_writef_short(iOut, s16, nOut);
                }
                break;
            }
            case kInt24: {
                char* b = iConv.data();
                E::Flt32ToLEFix24(src, b, total, nullptr);
                if (iRawLE) {
                    want = static_cast<sf_count_t>(total) * 3;
                    done = sf_write_raw(iOut, b, want);
                } else {
                    const uint8_t* u = reinterpret_cast<const uint8_t*>(b);
                    // Widens each packed sample into the top three bytes of an int, since
                    // libsndfile treats an int as full scale whatever the file's depth. The bytes
                    // 56 34 12 (hex) become 0x12345600. The shifts are done unsigned so that the
                    // top byte can reach the sign bit.
                    for (uint32_t k = 0; k < total; ++k, u += 3)
                        iWide[k] = static_cast<int32_t>((static_cast<uint32_t>(u[0]) << 8) |
                                                        (static_cast<uint32_t>(u[1]) << 16) |
                                                        (static_cast<uint32_t>(u[2]) << 24));
                    done = sf_writef_int(iOut, iWide.data(), nOut);
                }
                break;
            }
            case kInt32: {
                int32_t* w = iWide.data();
                E::Flt32ToLEFix32(src, w, total, nullptr);
                if (iRawLE) {
                    want = static_cast<sf_count_t>(total) * 4;
                    done = sf_write_raw(iOut, w, want);
                } else {
                    done = sf_writef_int(iOut, w, nOut);
                }
                break;
            }
        }
        if (done != want)
            XRaise("KIV_FILE_WRITE_FAILED", XStr{"path"}, iOutPath.c_str(), XStr{"why"}, sf_strerror(iOut),
                   XInt32{"samples"}, static_cast<int32_t>(written > 0x7FFFFFFF ? 0x7FFFFFFF : written));
    }
    // Advances without an open file too, so a render limit ends such a run as well. A failed write
    // raises before this, leaving the count at what was written by earlier frames.
    iWritten.store(written + nOut, std::memory_order_release);
}

// Reads the next frame of the record file and deals its channels out to the buses. In reverse
// nothing is read, so the file keeps its place for the next forward frame.
void KIVFileDevice::recordFrame(int32_t nSamps, int dir) {
    if (!iRecIn || dir < 0 || nSamps <= 0) return;
    const int32_t rc = iRecChannels;
    const sf_count_t got = sf_readf_int(iRecIn, iRecInts.data(), nSamps);
    const int32_t have = got > 0 ? static_cast<int32_t>(got) : 0;
    // The end of the file, or a failed read, is filled with silence. With 2 channels and 1000 of
    // 1024 frames read, clearing starts at int 2000 and covers 24 * 2 * 4 = 192 bytes.
    if (have < nSamps)
        E::FastLargeMemZero(iRecInts.data() + static_cast<size_t>(have) * static_cast<size_t>(rc),
                            static_cast<uint64_t>(nSamps - have) * static_cast<uint64_t>(rc) * 4u);
    for (int32_t b = 0; b < iDevInfo.kivNBusses; ++b) {
        if (!GetSampleFiFo(b, kivFifoType::RecSamp)) continue;
        // Channel b starts at offset b and steps by the file's channel count. Buses beyond the
        // file's channels record silence, so their FIFOs advance together with the others.
        if (b < rc)
            E::CopyInt32ToKIVsampleWithStride(iRecFlt.data(), iRecInts.data() + b, 1, rc, nSamps);
        else
            E::FastLargeMemZero(iRecFlt.data(), static_cast<uint64_t>(nSamps) * 4u);
        KIVGiveRecordSamples(this, b, iRecFlt.data(), nSamps);
    }
}

// Polls until the play FIFOs can supply the whole frame. It also returns on a stop request, so the
// caller must look at the request again before it runs the frame.
void KIVFileDevice::waitForInput(int32_t nSamps) {
    while (!iStopRequest.load(std::memory_order_acquire)) {
        if (GetMaxProcSamps(0x7FFFFFFF, iDirection) >= nSamps) return;
        sleepNs(kInputPollNs);
    }
}

void KIVFileDevice::audioThread() {
    tAudioThreadOf = this;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // Starts at 0, so the first frame is due at once. Each deadline comes from the running total
    // rather than from the last one, so rounding does not add up: 1024 samples at 48000 are due at
    // 21333333 ns, and 48000 samples at exactly one second.
    int64_t paced = 0;  // samples whose interrupts are due, for the real-time deadlines
    while (!iStopRequest.load(std::memory_order_acquire) && IsPlaying()) {
        // Reaching the limit ends the thread but does not stop the transport; the host sees
        // HasFinished and calls Stop.
        if (iLimit >= 0 && iWritten.load(std::memory_order_relaxed) >= iLimit) break;
        const int32_t n = GetSampsInAudioFrame(iCurFrame);
        if (iRealtime) {
            // Absolute deadlines: a late frame does not push the later ones back.
            const int64_t ns = paced * 1000000000LL / iRate;
            timespec due;
            due.tv_sec = start.tv_sec + static_cast<time_t>(ns / 1000000000LL);
            due.tv_nsec = start.tv_nsec + static_cast<long>(ns % 1000000000LL);
            // Both parts are below one second, so a single carry is enough: 900000000 + 200000000
            // becomes 100000000 and one more second.
            if (due.tv_nsec >= 1000000000L) {
                due.tv_nsec -= 1000000000L;
                ++due.tv_sec;
            }
            // A signal can cut the sleep short. Sleeping again to the same absolute time is then
            // correct, unless a stop was requested meanwhile.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR &&
                   !iStopRequest.load(std::memory_order_acquire)) {
            }
            paced += n;
        } else if (iWaitForInput) {
            waitForInput(n);
        }
        if (iStopRequest.load(std::memory_order_acquire)) break;
        HandleInterrupt();
        // An error deferred during the frame ends the loop here, and the host collects it through
        // CheckException.
        if (iErrorPending.load(std::memory_order_acquire)) break;
    }
    // Set on every way out of the loop. The thread remains joinable until Stop, Arm, Play or
    // Dispose joins it.
    iFinished.store(true, std::memory_order_release);
}
