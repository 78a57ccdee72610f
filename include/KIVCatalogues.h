// The numbered catalogues of the device interface: device, channel and bus parameters and FIFO
// type codes, each one list (number, identifier, name, default or kind). The exported name
// tables, the defaults and the kivDevPar/kivChnlPar/kivBusPar/kivFifoType enums are all derived
// from these lists, so a number and its name cannot disagree.
#pragma once

#include <cstdint>

#include "KIVExport.h"

// Keeps four numbered lists as macros whose rows are passed to whatever macro the caller hands in
// as X, so one list can yield enumerators, a row count or a table. Here each list is expanded
// twice, once into an enum inside its own namespace and once into a count. The two helper macros
// that do this are removed afterwards, while the list macros stay defined for code that includes
// this header. The numbers are written out in the rows rather than taken from their position, so
// they must run from 0 without gaps or repeats for number and count to agree. The underrun modes
// and debug bits further down are plain constants, not list rows.
KIV_API_BEGIN

// Who supports a device parameter in the base class: always, never, or only with the
// description's timecode-reader (kivCapFlags bit 0) or timecode-generator (bit 1) flag.
enum kivParSupport_t : int32_t { kivParBase = 0, kivParNone = 1, kivParTcReader = 2, kivParTcGenerator = 3 };

// X(number, identifier, name, default, support)
#define KIV_DEVPAR_LIST(X) \
    X( 0, IntType,                      "KIV_DEVPAR_INTTYPE",                          2,          kivParBase) \
    X( 1, MeterDcy,                     "KIV_DEVPAR_METERDCY",                         0,          kivParBase) \
    X( 2, SrTol,                        "KIV_DEVPAR_SRTOL",                            15,         kivParBase) \
    X( 3, SRate,                        "KIV_DEVPAR_SRATE",                            44100,      kivParBase) \
    X( 4, PlaySpeed,                    "KIV_DEVPAR_PLAYSPEED",                        0x1000000,  kivParBase) \
    X( 5, FramePos,                     "KIV_DEVPAR_FRAMEPOS",                         0,          kivParBase) \
    X( 6, SamplePos,                    "KIV_DEVPAR_SAMPLEPOS",                        0,          kivParBase) \
    X( 7, SpfNum,                       "KIV_DEVPAR_SPFNUM",                           147147,     kivParBase) \
    X( 8, SpfDen,                       "KIV_DEVPAR_SPFDEN",                           100,        kivParBase) \
    X( 9, SampleOfst,                   "KIV_DEVPAR_SAMPLEOFST",                       0,          kivParBase) \
    X(10, CpuLoadPcnt,                  "KIV_DEVPAR_CPULOADPCNT",                      0,          kivParBase) \
    X(11, SyncSrc,                      "KIV_DEVPAR_SYNCSRC",                          0,          kivParBase) \
    X(12, Recal,                        "KIV_DEVPAR_RECAL",                            0,          kivParBase) \
    X(13, SwitchMsec,                   "KIV_DEVPAR_SWITCHMSEC",                       10,         kivParBase) \
    X(14, AudioFrameSize,               "KIV_DEVPAR_AUDIO_FRAME_SIZE",                 0,          kivParBase) \
    X(15, BlipFramesBefore,             "KIV_DEVPAR_BLIPFRAMESBEFORE",                 0,          kivParBase) \
    X(16, BlipFramesAfter,              "KIV_DEVPAR_BLIPFRAMESAFTER",                  2,          kivParBase) \
    X(17, MaxProcSamps,                 "KIV_DEVPAR_MAXPROCSAMPS",                     0x7FFFFFFF, kivParBase) \
    X(18, UnderrunMode,                 "KIV_DEVPAR_UNDERRUNMODE",                     0,          kivParBase) \
    X(19, SamplesSlipped,               "KIV_DEVPAR_SAMPLES_SLIPPED",                  0,          kivParBase) \
    X(20, UnderrunCount,                "KIV_DEVPAR_UNDERRUNCOUNT",                    0,          kivParBase) \
    X(21, Mute,                         "KIV_DEVPAR_MUTE",                             1,          kivParNone) \
    X(22, SectorSize,                   "KIV_DEVPAR_SECTORSIZE",                       1024,       kivParBase) \
    X(23, TcrCurVal,                    "KIV_DEVPAR_TCRCURVAL",                        0,          kivParTcReader) \
    X(24, TcrNextVal,                   "KIV_DEVPAR_TCRNEXTVAL",                       0,          kivParTcReader) \
    X(25, TcrUserBits,                  "KIV_DEVPAR_TCRUSERBITS",                      0,          kivParTcReader) \
    X(26, TcrStatus,                    "KIV_DEVPAR_TCRSTATUS",                        0,          kivParTcReader) \
    X(27, TcgNextVal,                   "KIV_DEVPAR_TCGNEXTVAL",                       0,          kivParTcGenerator) \
    X(28, TcgUserBits,                  "KIV_DEVPAR_TCGUSERBITS",                      0,          kivParTcGenerator) \
    X(29, TcgEnable,                    "KIV_DEVPAR_TCGENABLE",                        0,          kivParTcGenerator) \
    X(30, TcgMode,                      "KIV_DEVPAR_TCGMODE",                          0,          kivParTcGenerator) \
    X(31, MaxAbsSpeed,                  "KIV_DEVPAR_MAXABSSPEED",                      0x7FFFFFFF, kivParBase) \
    X(32, SpeedCeiling,                 "KIV_DEVPAR_SPEEDCEILING",                     0x7FFFFFFF, kivParBase) \
    X(33, SpeedCeilSkip,                "KIV_DEVPAR_SPEEDCEILSKIP",                    4,          kivParBase) \
    X(34, Blipping,                     "KIV_DEVPAR_BLIPPING",                         0,          kivParBase) \
    X(35, OutLevelPro,                  "KIV_DEVPAR_OUTLEVEL_PRO",                     1,          kivParNone) \
    X(36, AccurateMeters,               "KIV_DEVPAR_ACCURATE_METERS",                  0,          kivParBase) \
    X(37, DmaMode,                      "KIV_DEVPAR_DMAMODE",                          1,          kivParBase) \
    X(38, OutputMask,                   "KIV_DEVPAR_OUTPUTMASK",                       1,          kivParBase) \
    X(39, DeviceNotReady,               "KIV_DEVPAR_DEVICE_NOT_READY",                 0,          kivParBase) \
    X(40, StartTimecodeForDv,           "KIV_DEVPAR_START_TIMECODE_FOR_DV",            0,          kivParBase) \
    X(41, NCurrentInputBusses,          "KIV_DEVPAR_N_CURRENT_INPUT_BUSSES",           0,          kivParBase) \
    X(42, NCurrentOutputBusses,         "KIV_DEVPAR_N_CURRENT_OUTPUT_BUSSES",          0,          kivParBase) \
    X(43, ResampCapture,                "KIV_DEVPAR_RESAMP_CAPTURE",                   1,          kivParBase) \
    X(44, AudioDeviceOwnership,         "KIV_DEVPAR_AUDIO_DEVICE_OWNERSHIP",           0,          kivParBase) \
    X(45, TransferRate,                 "KIV_DEVPAR_TRANSFER_RATE",                    0x1000000,  kivParBase) \
    X(46, DebugInfo,                    "KIV_DEVPAR_DEBUG_INFO",                       0,          kivParBase) \
    X(47, OverrunMode,                  "KIV_DEVPAR_OVERRUNMODE",                      0,          kivParBase) \
    X(48, MonitorPhase,                 "KIV_DEVPAR_MONITORPHASE",                     1,          kivParBase) \
    X(49, RecSampleOfst,                "KIV_DEVPAR_REC_SAMPLEOFST",                   0,          kivParBase) \
    X(50, DvLockedAudio,                "KIV_DEVPAR_DV_LOCKED_AUDIO",                  0,          kivParNone) \
    X(51, ErrorCounter,                 "KIV_DEVPAR_ERROR_COUNTER",                    0,          kivParBase) \
    X(52, MonClockCbSamplePos,          "KIV_DEVPAR_MONCLOCKCB_SAMPLEPOS",             0,          kivParBase) \
    X(53, CorruptFrameCount,            "KIV_DEVPAR_CORRUPT_FRAME_COUNT",              1,          kivParBase) \
    X(54, PassthruStatus,               "KIV_DEVPAR_PASSTHRU_STATUS",                  0,          kivParBase) \
    X(55, MicLoudnessGain,              "KIV_DEVPAR_MIC_LOUDNESS_GAIN",                0,          kivParNone) \
    X(56, SuspendAudioSlew,             "KIV_DEVPAR_SUSPEND_AUDIO_SLEW",               0,          kivParNone) \
    X(57, Volume,                       "KIV_DEVPAR_VOLUME",                           0,          kivParNone) \
    X(58, PreloadSizeInSamples,         "KIV_DEVPAR_PRELOAD_SIZE_INSAMPLES",           0,          kivParNone) \
    X(59, OffsetMsecsBetweenSubkivs,    "KIV_DEVPAR_OFFSET_MSECS_BETWEEN_SUBKIVS",     0,          kivParNone) \
    X(60, OsSampleOffset,               "KIV_DEVPAR_OS_SAMPLE_OFFSET",                 0,          kivParNone) \
    X(61, NumSamplesToPrefill,          "KIV_DEVPAR_NUM_SAMPLES_TO_PREFILL",           0,          kivParNone) \
    X(62, SetAdatConnection,            "KIV_DEVPAR_SET_ADAT_CONNECTION",              0,          kivParNone) \
    X(63, NCurrentPunchinBusses,        "KIV_DEVPAR_N_CURRENT_PUNCHIN_BUSSES",         0,          kivParBase) \
    X(64, WaveMixer,                    "KIV_DEVPAR_WAVE_MIXER",                       0,          kivParNone) \
    X(65, OsControlsMixer,              "KIV_DEVPAR_OS_CONTROLS_MIXER",                0,          kivParNone) \
    X(66, AllowSimulatedRates,          "KIV_DEVPAR_ALLOW_SIMULATED_RATES",            0,          kivParBase) \
    X(67, DigitalRateMismatch,          "KIV_DEVPAR_DIGITAL_RATE_MISMATCH",            0,          kivParNone) \
    X(68, MeasuredSRate,                "KIV_DEVPAR_MEASURED_SRATE",                   0,          kivParNone) \
    X(69, CrossDeviceSync,              "KIV_DEVPAR_CROSS_DEVICE_SYNC",                1,          kivParBase) \
    X(70, SyncSourceLocked,             "KIV_DEVPAR_SYNC_SOURCE_LOCKED",               1,          kivParNone) \
    X(71, VsyncStartMode,               "KIV_DEVPAR_VSYNC_START_MODE",                 0,          kivParNone) \
    X(72, VsyncStartFrameCount,         "KIV_DEVPAR_VSYNC_START_FRAME_COUNT",          0,          kivParBase) \
    X(73, PlayCalibrationTone,          "KIV_DEVPAR_PLAY_CALIBRATION_TONE",            0,          kivParNone) \
    X(74, SilenceFrameCount,            "KIV_DEVPAR_SILENCE_FRAME_COUNT",              1,          kivParNone) \
    X(75, VideoFormat,                  "KIV_DEVPAR_VIDEO_FORMAT",                     1,          kivParNone) \
    X(76, ControlDirectioRscs,          "KIV_DEVPAR_CONTROL_DIRECTIO_RSCS",            0,          kivParNone) \
    X(77, ArmStartDelay,                "KIV_DEVPAR_ARM_START_DELAY",                  0,          kivParBase) \
    X(78, FirstCaptureFrameStartOffset, "KIV_DEVPAR_FIRST_CAPTURE_FRAME_START_OFFSET", 0,          kivParBase) \
    X(79, BufferTimeInMicroseconds,     "KIV_DEVPAR_BUFFER_TIME_IN_MICROSECONDS",      1,          kivParNone) \
    X(80, CurrentSdEmbeddedFormat,      "KIV_DEVPAR_CURRENT_SD_EMBEDDED_FORMAT",       -1,         kivParNone) \
    X(81, AvailableSdEmbeddedFormats,   "KIV_DEVPAR_AVAILABLE_SD_EMBEDDED_FORMATS",    8,          kivParNone) \
    X(82, CurrentHdEmbeddedFormat,      "KIV_DEVPAR_CURRENT_HD_EMBEDDED_FORMAT",       -1,         kivParNone) \
    X(83, AvailableHdEmbeddedFormats,   "KIV_DEVPAR_AVAILABLE_HD_EMBEDDED_FORMATS",    0,          kivParBase) \
    X(84, PassthrouhIncludesVideo,      "KIV_DEVPAR_PASSTHROUH_INCLUDES_VIDEO",        0,          kivParBase) \
    X(85, InputFramesToSlip,            "KIV_DEVPAR_INPUT_FRAMES_TO_SLIP",             0,          kivParBase) \
    X(86, CaptureOnTheFly,              "KIV_DEVPAR_CAPTURE_ON_THE_FLY",               0,          kivParBase) \
    X(87, NoHopeOfRecovery,             "KIV_DEVPAR_NO_HOPE_OF_RECOVERY",              0,          kivParNone) \
    X(88, UsingSimulatedRates,          "KIV_DEVPAR_USING_SIMULATED_RATES",            1,          kivParBase) \
    X(89, HasInputClock,                "KIV_HAS_INPUT_CLOCK",                         1,          kivParBase) \
    X(90, MixOptions,                   "KIV_DEVPAR_MIX_OPTIONS",                      0,          kivParNone) \
    X(91, SplitClocks,                  "KIV_DEVPAR_SPLIT_CLOCKS",                     0,          kivParNone) \
    X(92, ControlPanel,                 "KIV_DEVPAR_CONTROL_PANEL",                    0x1000000,  kivParBase) \
    X(93, LtcPlaySpeed,                 "KIV_DEVPAR_LTC_PLAYSPEED",                    0,          kivParBase) \
    X(94, SwPassthru,                   "KIV_DEVPAR_SW_PASSTHRU",                      0,          kivParNone) \
    X(95, MultiframeBlipping,           "KIV_DEVPAR_MULTIFRAME_BLIPPING",              1,          kivParNone) \
    X(96, CrossKivMonitoring,           "KIV_DEVPAR_CROSS_KIV_MONITORING",             0,          kivParBase) \
    X(97, MixFormat,                    "KIV_DEVPAR_MIXFORMAT",                        1,          kivParNone) \
    X(98, Downmix,                      "KIV_DEVPAR_DOWNMIX",                          0,          kivParNone) \
    X(99, AllowSuspendResume,           "KIV_DEVPAR_ALLOW_SUSPEND_RESUME",             1,          kivParBase)

// X(number, identifier, name, default). The library gives a meaning to the gains (Q29), pans
// (0..0x8000, 0x4000 the centre), mutes and the interleave; the MODULE_ entries belong to the
// device modules.
#define KIV_CHNLPAR_LIST(X) \
    X( 0, Module0,        "KIV_CHNLPAR_MODULE_0",        0) \
    X( 1, GainA,          "KIV_CHNLPAR_GAIN_A",          0x20000000) \
    X( 2, GainB,          "KIV_CHNLPAR_GAIN_B",          0x20000000) \
    X( 3, Pan0,           "KIV_CHNLPAR_PAN_0",           0x4000) \
    X( 4, Pan1,           "KIV_CHNLPAR_PAN_1",           0x4000) \
    X( 5, Pan2,           "KIV_CHNLPAR_PAN_2",           0x8000) \
    X( 6, Pan3,           "KIV_CHNLPAR_PAN_3",           0x8000) \
    X( 7, Pan4,           "KIV_CHNLPAR_PAN_4",           0x8000) \
    X( 8, Pan5,           "KIV_CHNLPAR_PAN_5",           0x8000) \
    X( 9, Pan6,           "KIV_CHNLPAR_PAN_6",           0x8000) \
    X(10, Pan7,           "KIV_CHNLPAR_PAN_7",           0x8000) \
    X(11, Pan8,           "KIV_CHNLPAR_PAN_8",           0x4000) \
    X(12, Pan9,           "KIV_CHNLPAR_PAN_9",           0x4000) \
    X(13, Pan10,          "KIV_CHNLPAR_PAN_10",          0x8000) \
    X(14, Pan11,          "KIV_CHNLPAR_PAN_11",          0x8000) \
    X(15, Pan12,          "KIV_CHNLPAR_PAN_12",          0x8000) \
    X(16, Pan13,          "KIV_CHNLPAR_PAN_13",          0x8000) \
    X(17, Pan14,          "KIV_CHNLPAR_PAN_14",          0x8000) \
    X(18, Pan15,          "KIV_CHNLPAR_PAN_15",          0x8000) \
    X(19, MuteA,          "KIV_CHNLPAR_MUTE_A",          0) \
    X(20, MuteB,          "KIV_CHNLPAR_MUTE_B",          0) \
    X(21, Module21,       "KIV_CHNLPAR_MODULE_21",       0) \
    X(22, Module22,       "KIV_CHNLPAR_MODULE_22",       0) \
    X(23, Module23,       "KIV_CHNLPAR_MODULE_23",       0) \
    X(24, Module24,       "KIV_CHNLPAR_MODULE_24",       0) \
    X(25, Module25,       "KIV_CHNLPAR_MODULE_25",       0) \
    X(26, Module26,       "KIV_CHNLPAR_MODULE_26",       0) \
    X(27, Module27,       "KIV_CHNLPAR_MODULE_27",       0) \
    X(28, Module28,       "KIV_CHNLPAR_MODULE_28",       0) \
    X(29, Module29,       "KIV_CHNLPAR_MODULE_29",       0) \
    X(30, Module30,       "KIV_CHNLPAR_MODULE_30",       0) \
    X(31, Module31,       "KIV_CHNLPAR_MODULE_31",       0) \
    X(32, Module32,       "KIV_CHNLPAR_MODULE_32",       0) \
    X(33, Module33,       "KIV_CHNLPAR_MODULE_33",       0) \
    X(34, Module34,       "KIV_CHNLPAR_MODULE_34",       0) \
    X(35, Module35,       "KIV_CHNLPAR_MODULE_35",       0) \
    X(36, Module36,       "KIV_CHNLPAR_MODULE_36",       0) \
    X(37, Gain37,         "KIV_CHNLPAR_GAIN_37",         0x20000000) \
    X(38, Module38,       "KIV_CHNLPAR_MODULE_38",       0) \
    X(39, Module39,       "KIV_CHNLPAR_MODULE_39",       0) \
    X(40, Module40,       "KIV_CHNLPAR_MODULE_40",       0) \
    X(41, Gain41,         "KIV_CHNLPAR_GAIN_41",         0x20000000) \
    X(42, RecPan0,        "KIV_CHNLPAR_REC_PAN_0",       0x4000) \
    X(43, RecPan1,        "KIV_CHNLPAR_REC_PAN_1",       0x4000) \
    X(44, RecPan2,        "KIV_CHNLPAR_REC_PAN_2",       0x8000) \
    X(45, RecPan3,        "KIV_CHNLPAR_REC_PAN_3",       0x8000) \
    X(46, RecPan4,        "KIV_CHNLPAR_REC_PAN_4",       0x8000) \
    X(47, RecPan5,        "KIV_CHNLPAR_REC_PAN_5",       0x8000) \
    X(48, RecPan6,        "KIV_CHNLPAR_REC_PAN_6",       0x8000) \
    X(49, RecPan7,        "KIV_CHNLPAR_REC_PAN_7",       0x8000) \
    X(50, RecPan8,        "KIV_CHNLPAR_REC_PAN_8",       0x4000) \
    X(51, RecPan9,        "KIV_CHNLPAR_REC_PAN_9",       0x4000) \
    X(52, RecPan10,       "KIV_CHNLPAR_REC_PAN_10",      0x8000) \
    X(53, RecPan11,       "KIV_CHNLPAR_REC_PAN_11",      0x8000) \
    X(54, RecPan12,       "KIV_CHNLPAR_REC_PAN_12",      0x8000) \
    X(55, RecPan13,       "KIV_CHNLPAR_REC_PAN_13",      0x8000) \
    X(56, RecPan14,       "KIV_CHNLPAR_REC_PAN_14",      0x8000) \
    X(57, RecPan15,       "KIV_CHNLPAR_REC_PAN_15",      0x8000) \
    X(58, Module58,       "KIV_CHNLPAR_MODULE_58",       0) \
    X(59, Interleave,     "KIV_CHNLPAR_INTERLEAVE",      1) \
    X(60, Module60,       "KIV_CHNLPAR_MODULE_60",       0) \
    X(61, Module61,       "KIV_CHNLPAR_MODULE_61",       0) \
    X(62, Module62,       "KIV_CHNLPAR_MODULE_62",       0) \
    X(63, Module63,       "KIV_CHNLPAR_MODULE_63",       0) \
    X(64, Module64,       "KIV_CHNLPAR_MODULE_64",       0) \
    X(65, Module65,       "KIV_CHNLPAR_MODULE_65",       0) \
    X(66, Module66,       "KIV_CHNLPAR_MODULE_66",       0) \
    X(67, Module67,       "KIV_CHNLPAR_MODULE_67",       0) \
    X(68, Module68,       "KIV_CHNLPAR_MODULE_68",       0) \
    X(69, InterleaveCode, "KIV_CHNLPAR_INTERLEAVE_CODE", 0) \
    X(70, Module70,       "KIV_CHNLPAR_MODULE_70",       0)

// X(number, identifier, name, default). Record enable, pair partner and pan are the library's;
// DEVINIT takes kivBusPar9Init at Restart; the MODULE_ entries belong to the device modules.
#define KIV_BUSPAR_LIST(X) \
    X( 0, Module0,   "KIV_BUSPAR_MODULE_0",   0) \
    X( 1, PassthruA, "KIV_BUSPAR_PASSTHRU_A", 0) \
    X( 2, PassthruB, "KIV_BUSPAR_PASSTHRU_B", 0) \
    X( 3, Module3,   "KIV_BUSPAR_MODULE_3",   0x400000) \
    X( 4, Module4,   "KIV_BUSPAR_MODULE_4",   1) \
    X( 5, RecEnable, "KIV_BUSPAR_RECENABLE",  0) \
    X( 6, Module6,   "KIV_BUSPAR_MODULE_6",   0) \
    X( 7, Module7,   "KIV_BUSPAR_MODULE_7",   0) \
    X( 8, Module8,   "KIV_BUSPAR_MODULE_8",   0) \
    X( 9, DevInit,   "KIV_BUSPAR_DEVINIT",    0) \
    X(10, Module10,  "KIV_BUSPAR_MODULE_10",  0) \
    X(11, Module11,  "KIV_BUSPAR_MODULE_11",  0) \
    X(12, Module12,  "KIV_BUSPAR_MODULE_12",  1) \
    X(13, Module13,  "KIV_BUSPAR_MODULE_13",  0) \
    X(14, Module14,  "KIV_BUSPAR_MODULE_14",  0) \
    X(15, Partner,   "KIV_BUSPAR_PARTNER",    0) \
    X(16, Pan,       "KIV_BUSPAR_PAN",        0x4000) \
    X(17, Gain,      "KIV_BUSPAR_GAIN",       0x20000000) \
    X(18, Module18,  "KIV_BUSPAR_MODULE_18",  1) \
    X(19, Module19,  "KIV_BUSPAR_MODULE_19",  1)

// What a FIFO type code holds, and so which class CreateBiFifo builds for it.
enum kivFifoKind_t : int32_t { kivFifoSamples = 0, kivFifoRecordLog = 1, kivFifoControl = 2 };

// X(code, identifier, name format, kind). The name format takes the row number; codes 0-19 are
// the play side, 20-39 the record side, and the 16 pans of each side run in this order.
#define KIV_FIFOTYPE_LIST(X) \
    X( 0, PlaySamp,  "PlaySamp %d",             kivFifoSamples) \
    X( 1, ClipGain,  "ClipGain %d",             kivFifoControl) \
    X( 2, AutoGain,  "AutoGain %d",             kivFifoControl) \
    X( 3, AutoLfe,   "Auto LFE %d",             kivFifoControl) \
    X( 4, PlayPan0,  "AutoPan Left F %d",       kivFifoControl) \
    X( 5, PlayPan1,  "AutoPan Left R %d",       kivFifoControl) \
    X( 6, PlayPan2,  "AutoPan Left FR %d",      kivFifoControl) \
    X( 7, PlayPan3,  "AutoPan Left F Div %d",   kivFifoControl) \
    X( 8, PlayPan4,  "AutoPan Left R Div %d",   kivFifoControl) \
    X( 9, PlayPan5,  "AutoPan Left FR Div %d",  kivFifoControl) \
    X(10, PlayPan6,  "AutoPan Left FC %%  %d",  kivFifoControl) \
    X(11, PlayPan7,  "AutoPan Left SC %% %d",   kivFifoControl) \
    X(12, PlayPan8,  "AutoPan Right F %d",      kivFifoControl) \
    X(13, PlayPan9,  "AutoPan Right R %d",      kivFifoControl) \
    X(14, PlayPan10, "AutoPan Right FR %d",     kivFifoControl) \
    X(15, PlayPan11, "AutoPan Right F Div %d",  kivFifoControl) \
    X(16, PlayPan12, "AutoPan Right R Div %d",  kivFifoControl) \
    X(17, PlayPan13, "AutoPan Right FR Div %d", kivFifoControl) \
    X(18, PlayPan14, "AutoPan Right FC %% %d",  kivFifoControl) \
    X(19, PlayPan15, "AutoPan Right SC %% %d",  kivFifoControl) \
    X(20, RecSamp,   "RecSamp %d",              kivFifoSamples) \
    X(21, RecLog,    "RecLog %d",               kivFifoRecordLog) \
    X(22, RecGain,   "RecGain %d",              kivFifoControl) \
    X(23, RecLfe,    "Rec LFE %d",              kivFifoControl) \
    X(24, RecPan0,   "RecPan Left F %d",        kivFifoControl) \
    X(25, RecPan1,   "RecPan Left R %d",        kivFifoControl) \
    X(26, RecPan2,   "RecPan Left FR %d",       kivFifoControl) \
    X(27, RecPan3,   "RecPan Left F Div %d",    kivFifoControl) \
    X(28, RecPan4,   "RecPan Left R Div %d",    kivFifoControl) \
    X(29, RecPan5,   "RecPan Left FR Div %d",   kivFifoControl) \
    X(30, RecPan6,   "RecPan Left FC %%  %d",   kivFifoControl) \
    X(31, RecPan7,   "RecPan Left SC %% %d",    kivFifoControl) \
    X(32, RecPan8,   "RecPan Right F %d",       kivFifoControl) \
    X(33, RecPan9,   "RecPan Right R %d",       kivFifoControl) \
    X(34, RecPan10,  "RecPan Right FR %d",      kivFifoControl) \
    X(35, RecPan11,  "RecPan Right F Div %d",   kivFifoControl) \
    X(36, RecPan12,  "RecPan Right R Div %d",   kivFifoControl) \
    X(37, RecPan13,  "RecPan Right FR Div %d",  kivFifoControl) \
    X(38, RecPan14,  "RecPan Right FC %% %d",   kivFifoControl) \
    X(39, RecPan15,  "RecPan Right SC %% %d",   kivFifoControl)

// Turns one row into one enumerator: X(6, SamplePos, "KIV_DEVPAR_SAMPLEPOS", 0, kivParBase)
// becomes SamplePos = 6, and the rest of the row is swallowed by the variadic part. That is what
// lets one helper serve lists of different widths, since device rows carry five columns and the
// other three lists four. The comma belongs to the expansion because nothing separates the rows in
// a list; the one left after the last row is allowed in an enum.
#define KIV_CATALOGUE_ID(n, id, ...) id = n,
// Turns a whole row into +1, whatever its columns, so that a list expands to a chain such as 0 +1
// +1 +1, which the compiler adds up to the number of rows. It never looks at the number written in
// the row. The sum has no parentheses around it, so an expansion used inside a larger expression,
// a multiplication for instance, would need its own.
#define KIV_CATALOGUE_ONE(...) +1
// Device parameter numbers: kivDevPar::SamplePos is 6, "KIV_DEVPAR_SAMPLEPOS".
namespace kivDevPar {
// The enum is unscoped with a fixed 32-bit type, so an enumerator converts to an integer without a
// cast, and the namespace supplies the prefix a scoped enum would have given. Enumerators come
// from the identifier column, not from the name string: row 89 gives HasInputClock although its
// string is "KIV_HAS_INPUT_CLOCK". A repeated identifier stops the build, but a repeated number
// does not, because two enumerators may share a value. A row added at the end needs a backslash on
// the row before it, or the macro ends there.
enum Id : int32_t { KIV_DEVPAR_LIST(KIV_CATALOGUE_ID) };
}
namespace kivChnlPar {
// The sixteen pans of each set are consecutive, so pan p is Pan0 + p or RecPan0 + p: pan 8 is 3 +
// 8 = 11 on the first set and 42 + 8 = 50 on the record set. Moving or inserting a row inside
// either run would break that arithmetic without a compile error. The gains are not consecutive:
// GainA and GainB are 1 and 2, but Gain37 and Gain41 stand alone among the MODULE_ rows, so they
// have to be named one by one.
enum Id : int32_t { KIV_CHNLPAR_LIST(KIV_CATALOGUE_ID) };
}
namespace kivBusPar {
// The separate namespace is needed because identifiers recur between lists: Module0 exists for
// channels and for busses, and both enums are unscoped, so in a common scope the second would be a
// redefinition. Equal identifiers need not mean equal numbers either. Module10 exists only here,
// and the bus pan is 16 while the channel pans start at 3, so a number from one catalogue must not
// be used with another.
enum Id : int32_t { KIV_BUSPAR_LIST(KIV_CATALOGUE_ID) };
}
namespace kivFifoType {
// Codes are 16 bits wide, unlike the 32-bit parameter numbers, and a row numbered above 65535
// would not compile. The two sides mirror each other in the gain, LFE and pan rows, where the
// record code is the play code plus 20: AutoGain 2 and RecGain 22, PlayPan5 9 and RecPan5 29. Code
// 1 breaks the pattern in kind, since ClipGain is a control FIFO and its counterpart 21, RecLog, a
// record log. A new play code has to stay below RecSamp, because kKivFirstRecFifoType is taken
// from it and divides the sides.
enum Id : unsigned short { KIV_FIFOTYPE_LIST(KIV_CATALOGUE_ID) };
}

// Comes to 100, one more than the highest number, AllowSuspendResume at 99, so valid numbers
// satisfy 0 <= n < kKivNDevParams. That holds only while the numbering has no gaps: a new row
// numbered 105 would raise the count to just 101, and an array sized by it would have no element
// 105. The leading 0 gives the chain of +1 terms a first operand and would make an empty list
// count as 0.
constexpr int kKivNDevParams = 0 KIV_DEVPAR_LIST(KIV_CATALOGUE_ONE);
// Comes to 71 for the numbers 0 to 70. Being constexpr it can size an array or stand in a
// static_assert, and it follows the list by itself when a row is added, so code that loops over
// the channel parameters should use it rather than a literal 71.
constexpr int kKivNChnlParams = 0 KIV_CHNLPAR_LIST(KIV_CATALOGUE_ONE);
// Comes to 20 for the numbers 0 to 19. The MODULE_ rows count like the others, so the total covers
// the parameters of the device modules as well as those the library handles itself.
constexpr int kKivNBusParams = 0 KIV_BUSPAR_LIST(KIV_CATALOGUE_ONE);
// Comes to 40, both sides together: 20 play codes, then 20 record codes from RecSamp on. The
// number of record codes alone is therefore kKivNFifoTypes - kKivFirstRecFifoType, 40 - 20 = 20.
// It has to stand above the #undef lines, because a list is expanded where it is used and the
// helper must still be defined there.
constexpr int kKivNFifoTypes = 0 KIV_FIFOTYPE_LIST(KIV_CATALOGUE_ONE);
#undef KIV_CATALOGUE_ONE
#undef KIV_CATALOGUE_ID
// Codes below this one are the play side (moved with the play position), the rest the record side.
constexpr int kKivFirstRecFifoType = kivFifoType::RecSamp;

// KIV_DEVPAR_UNDERRUNMODE: what a frame the FIFOs cannot fill becomes. Any mode other than the
// two "play anyway" ones suspends the frame; modes up to SuspendCounted count the suspended
// samples as played (the position moves on), later ones do not.
namespace kivUnderrun {
// The values are ordered, not just distinct: the rule above compares a mode with SuspendCounted,
// so a mode placed at or below 2 falls on the counted side and one above it on the uncounted side.
// A new mode should be added after 5 or have its side worked out first. The fixed 32-bit type
// matches the other parameter values, and the enum is unscoped, so a mode can be compared directly
// with the integer held for the parameter.
enum Mode : int32_t {
    // Also the default, since row 18 of the device list, UnderrunMode, starts at 0; a device
    // nobody has configured does not suspend frames.
    PlayAnyway = 0,        // the frame is played short
    // A value of its own with the same effect, so a test for playing anyway must accept 0 and 1
    // both, for example mode <= PlayAnywayToo, and not just compare with 0.
    PlayAnywayToo = 1,     // the same
    // The threshold of the counting rule and the only suspending mode at or below it. The position
    // moves on through the silence, so a frame of 1000 suspended samples still advances it by
    // 1000.
    SuspendCounted = 2,    // silence, its samples counted as played
    // The first value past the threshold: the same frame of 1000 suspended samples leaves the
    // position where it was.
    SuspendUncounted = 3,  // silence, not counted
    // At 4 it lies above SuspendCounted, so the suspended rest of the frame is not counted. If the
    // FIFOs hold 600 samples of a 1000-sample frame, 600 are played and the other 400 do not move
    // the position.
    PlayPartial = 4,       // what the FIFOs hold is played, the rest suspended
    // Also above the threshold, so the silent frame is not counted as played before the stop.
    SuspendAndStop = 5     // silence, then the device stops
};
}

// The debug bits of KIV_DEVPAR_DEBUG_INFO the library itself tests.
namespace kivDebugBit {
// Bit 3. Each constant in this group has exactly one bit set and none shares a bit with another,
// so they combine with | and are tested one at a time with &. The parameter starts at 0 (row 46,
// DebugInfo), which leaves them all off.
constexpr int64_t LogTransport = 0x8;
// Bit 9. Together with LogTransport the parameter value is 0x8 | 0x200 = 0x208, 520 in decimal;
// comparing the whole value with one constant would miss such a combination, so test the bit.
constexpr int64_t KernelClockLine = 0x200;
// Bit 15, or 32768, which is one more than a signed 16-bit integer can hold; a narrower copy of
// the parameter would lose it or turn it negative.
constexpr int64_t StopAfter300Frames = 0x8000;
// Bit 16, the highest of the four, so all of them fit in a 32-bit value too. The 64-bit type
// matters when a mask is inverted: ~UnderrunEvery90Frames keeps the upper 32 bits set, so clearing
// this bit leaves any higher ones alone.
constexpr int64_t UnderrunEvery90Frames = 0x10000;
}  // namespace kivDebugBit

// Pairs with KIV_API_BEGIN near the top, and new declarations belong between the two. The list
// macros are not bound by the pair, since the preprocessor knows no scopes: they can be expanded
// anywhere after this header is included, with an X that takes as many arguments as the rows have
// columns or is variadic.
KIV_API_END
