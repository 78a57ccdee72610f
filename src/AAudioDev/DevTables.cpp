// The device's static tables: parameter names, defaults, peripheral names, the gain table
// and the process-wide property map.
#include <cmath>

#include "AAudioDev.h"
#include "AAudioDevInternal.h"

const char* AAudioDev::sKivDevparamNames[kKivNDevParams] = {
    "KIV_DEVPAR_INTTYPE", "KIV_DEVPAR_METERDCY", "KIV_DEVPAR_SRTOL", "KIV_DEVPAR_SRATE",
    "KIV_DEVPAR_PLAYSPEED", "KIV_DEVPAR_FRAMEPOS", "KIV_DEVPAR_SAMPLEPOS", "KIV_DEVPAR_SPFNUM",
    "KIV_DEVPAR_SPFDEN", "KIV_DEVPAR_SAMPLEOFST", "KIV_DEVPAR_CPULOADPCNT", "KIV_DEVPAR_SYNCSRC",
    "KIV_DEVPAR_RECAL", "KIV_DEVPAR_SWITCHMSEC", "KIV_DEVPAR_AUDIO_FRAME_SIZE", "KIV_DEVPAR_BLIPFRAMESBEFORE",
    "KIV_DEVPAR_BLIPFRAMESAFTER", "KIV_DEVPAR_MAXPROCSAMPS", "KIV_DEVPAR_UNDERRUNMODE",
    "KIV_DEVPAR_SAMPLES_SLIPPED", "KIV_DEVPAR_UNDERRUNCOUNT", "KIV_DEVPAR_MUTE", "KIV_DEVPAR_SECTORSIZE",
    "KIV_DEVPAR_TCRCURVAL", "KIV_DEVPAR_TCRNEXTVAL", "KIV_DEVPAR_TCRUSERBITS", "KIV_DEVPAR_TCRSTATUS",
    "KIV_DEVPAR_TCGNEXTVAL", "KIV_DEVPAR_TCGUSERBITS", "KIV_DEVPAR_TCGENABLE", "KIV_DEVPAR_TCGMODE",
    "KIV_DEVPAR_MAXABSSPEED", "KIV_DEVPAR_SPEEDCEILING", "KIV_DEVPAR_SPEEDCEILSKIP", "KIV_DEVPAR_BLIPPING",
    "KIV_DEVPAR_OUTLEVEL_PRO", "KIV_DEVPAR_ACCURATE_METERS", "KIV_DEVPAR_DMAMODE", "KIV_DEVPAR_OUTPUTMASK",
    "KIV_DEVPAR_DEVICE_NOT_READY", "KIV_DEVPAR_START_TIMECODE_FOR_DV", "KIV_DEVPAR_N_CURRENT_INPUT_BUSSES",
    "KIV_DEVPAR_N_CURRENT_OUTPUT_BUSSES", "KIV_DEVPAR_RESAMP_CAPTURE", "KIV_DEVPAR_AUDIO_DEVICE_OWNERSHIP",
    "KIV_DEVPAR_TRANSFER_RATE", "KIV_DEVPAR_DEBUG_INFO", "KIV_DEVPAR_OVERRUNMODE", "KIV_DEVPAR_MONITORPHASE",
    "KIV_DEVPAR_REC_SAMPLEOFST", "KIV_DEVPAR_DV_LOCKED_AUDIO", "KIV_DEVPAR_ERROR_COUNTER",
    "KIV_DEVPAR_MONCLOCKCB_SAMPLEPOS", "KIV_DEVPAR_CORRUPT_FRAME_COUNT", "KIV_DEVPAR_PASSTHRU_STATUS",
    "KIV_DEVPAR_MIC_LOUDNESS_GAIN", "KIV_DEVPAR_SUSPEND_AUDIO_SLEW", "KIV_DEVPAR_VOLUME",
    "KIV_DEVPAR_PRELOAD_SIZE_INSAMPLES", "KIV_DEVPAR_OFFSET_MSECS_BETWEEN_SUBKIVS", "KIV_DEVPAR_OS_SAMPLE_OFFSET",
    "KIV_DEVPAR_NUM_SAMPLES_TO_PREFILL", "KIV_DEVPAR_SET_ADAT_CONNECTION", "KIV_DEVPAR_N_CURRENT_PUNCHIN_BUSSES",
    "KIV_DEVPAR_WAVE_MIXER", "KIV_DEVPAR_OS_CONTROLS_MIXER", "KIV_DEVPAR_ALLOW_SIMULATED_RATES",
    "KIV_DEVPAR_DIGITAL_RATE_MISMATCH", "KIV_DEVPAR_MEASURED_SRATE", "KIV_DEVPAR_CROSS_DEVICE_SYNC",
    "KIV_DEVPAR_SYNC_SOURCE_LOCKED", "KIV_DEVPAR_VSYNC_START_MODE", "KIV_DEVPAR_VSYNC_START_FRAME_COUNT",
    "KIV_DEVPAR_PLAY_CALIBRATION_TONE", "KIV_DEVPAR_SILENCE_FRAME_COUNT", "KIV_DEVPAR_VIDEO_FORMAT",
    "KIV_DEVPAR_CONTROL_DIRECTIO_RSCS", "KIV_DEVPAR_ARM_START_DELAY", "KIV_DEVPAR_FIRST_CAPTURE_FRAME_START_OFFSET",
    "KIV_DEVPAR_BUFFER_TIME_IN_MICROSECONDS", "KIV_DEVPAR_CURRENT_SD_EMBEDDED_FORMAT",
    "KIV_DEVPAR_AVAILABLE_SD_EMBEDDED_FORMATS", "KIV_DEVPAR_CURRENT_HD_EMBEDDED_FORMAT",
    "KIV_DEVPAR_AVAILABLE_HD_EMBEDDED_FORMATS", "KIV_DEVPAR_PASSTHROUH_INCLUDES_VIDEO",
    "KIV_DEVPAR_INPUT_FRAMES_TO_SLIP", "KIV_DEVPAR_CAPTURE_ON_THE_FLY", "KIV_DEVPAR_NO_HOPE_OF_RECOVERY",
    "KIV_DEVPAR_USING_SIMULATED_RATES", "KIV_HAS_INPUT_CLOCK", "KIV_DEVPAR_MIX_OPTIONS", "KIV_DEVPAR_SPLIT_CLOCKS",
    "KIV_DEVPAR_CONTROL_PANEL", "KIV_DEVPAR_LTC_PLAYSPEED", "KIV_DEVPAR_SW_PASSTHRU",
    "KIV_DEVPAR_MULTIFRAME_BLIPPING", "KIV_DEVPAR_CROSS_KIV_MONITORING", "KIV_DEVPAR_MIXFORMAT",
    "KIV_DEVPAR_DOWNMIX", "KIV_DEVPAR_ALLOW_SUSPEND_RESUME",
};

AAudioDev* AAudioDev::sDesignatedReportKiv = nullptr;
AAudioDev* AAudioDev::sDesignatedResetKiv = nullptr;

namespace {
constexpr int64_t makeDevDefault(int par) {
    switch (par) {
        case 0: return 2;
        case 2: return 15;
        case 3: return 44100;
        case 4: return 0x1000000;  // play speed 1.0 in 8.24
        case 7: return 147147;
        case 8: return 100;        // 1471.47 samples per video frame
        case 13: return 10;
        case 16: return 2;
        case 17: return 0x7FFFFFFF;
        case 21: return 1;
        case 22: return 1024;
        case 31: return 0x7FFFFFFF;
        case 32: return 0x7FFFFFFF;
        case 33: return 4;
        case 35: case 37: case 38: case 43: return 1;
        case 45: return 0x1000000;
        case 48: case 53: case 69: case 70: case 74: case 75: case 79: return 1;
        case 80: return -1;
        case 81: return 8;
        case 82: return -1;
        case 88: case 89: return 1;
        case 92: return 0x1000000;
        case 95: case 97: case 99: return 1;
        default: return 0;
    }
}

constexpr int32_t makeChnlDefault(int par) {
    if (par == 1 || par == 2 || par == 37 || par == 41) return 0x20000000;  // unity gain
    if (par == 3 || par == 4 || par == 11 || par == 12 || par == 42 || par == 43 || par == 50 || par == 51)
        return 0x4000;  // centre pan
    if ((par >= 5 && par <= 10) || (par >= 13 && par <= 18) || (par >= 44 && par <= 49) || (par >= 52 && par <= 57))
        return 0x8000;
    if (par == 59) return 1;  // interleave: one channel per group
    return 0;
}

constexpr int32_t makeBusDefault(int par) {
    switch (par) {
        case 3: return 0x400000;
        case 4: return 1;
        case 12: return 1;
        case 16: return 0x4000;
        case 17: return 0x20000000;
        case 18: return 1;
        case 19: return 1;
        default: return 0;
    }
}

template <class T, int N, class F>
struct TableOf {
    T v[N];
    constexpr explicit TableOf(F f) : v() {
        for (int i = 0; i < N; ++i) v[i] = f(i);
    }
};

constexpr auto kDevDefaults = TableOf<int64_t, kKivNDevParams, int64_t (*)(int)>(makeDevDefault);
constexpr auto kChnlDefaults = TableOf<int32_t, kKivNChnlParams, int32_t (*)(int)>(makeChnlDefault);
constexpr auto kBusDefaults = TableOf<int32_t, kKivNBusParams, int32_t (*)(int)>(makeBusDefault);

struct GainTable {
    int32_t v[257];
    GainTable() {
        // Constant-power pan law in Q29: cos(i/256 * pi/2).
        const double halfPi = 1.5707963267948966;
        for (int i = 0; i <= 256; ++i)
            v[i] = static_cast<int32_t>(std::llround(536870912.0 * std::cos(i / 256.0 * halfPi)));
    }
};
const GainTable sGainTable;

const char* const kPeriphNames[7] = {
    "No peripheral",      "Analog interface box", "Digital interface box", "Multichannel interface box",
    "Sync interface box", "Internal A/D converter", "Internal D/A converter",
};
}  // namespace

const int64_t AAudioDev::kDevParamDefaults[kKivNDevParams] = {
#define D(i) kDevDefaults.v[i]
#define D10(i) D(i), D(i + 1), D(i + 2), D(i + 3), D(i + 4), D(i + 5), D(i + 6), D(i + 7), D(i + 8), D(i + 9)
    D10(0), D10(10), D10(20), D10(30), D10(40), D10(50), D10(60), D10(70), D10(80), D10(90),
#undef D10
#undef D
};

const int32_t AAudioDev::kChnlParamDefaults[kKivNChnlParams] = {
#define C(i) kChnlDefaults.v[i]
#define C10(i) C(i), C(i + 1), C(i + 2), C(i + 3), C(i + 4), C(i + 5), C(i + 6), C(i + 7), C(i + 8), C(i + 9)
    C10(0), C10(10), C10(20), C10(30), C10(40), C10(50), C10(60), C(70),
#undef C10
#undef C
};

const int32_t AAudioDev::kBusParamDefaults[kKivNBusParams] = {
#define B(i) kBusDefaults.v[i]
    B(0), B(1), B(2), B(3), B(4), B(5), B(6), B(7), B(8), B(9),
    B(10), B(11), B(12), B(13), B(14), B(15), B(16), B(17), B(18), B(19),
#undef B
};

const int32_t* KivGainTable() { return sGainTable.v; }

const char* KivPeriphName(int type) { return kPeriphNames[(type >= 0 && type < 7) ? type : 0]; }

const char* KivDevParamName(int32_t par) {
    return (par >= 0 && par < kKivNDevParams) ? AAudioDev::sKivDevparamNames[par] : "(no such parameter)";
}

CoreServices::PropertyMap<kivStaticProperty_t>& AAudioDev::GetKIVPropertyMap() {
    static CoreServices::PropertyMap<kivStaticProperty_t> sMap;
    return sMap;
}
