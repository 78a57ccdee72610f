// The three factories: a converter of the requested quality for one sample width.
#include "PolyphaseSRconverter.h"
#include "SRconverter.h"
#include "SRconverterSimple.h"
#include "SincInterpSRconverter.h"
#include "XError.h"

namespace {

// Tap count of a sinc quality, 0 for the simple and polyphase ones, -1 for a value outside the
// table.
int32_t sincTaps(SRConverterQuality quality) {
    // Switching on the integer value sends numbers outside the enumeration to default, where -1
    // marks them as invalid.
    switch (static_cast<int32_t>(quality)) {
        case kSRConverterSameOrSilence:
        case kSRConverterNearestNeighbor:
        case kSRConverterLinear:
        case kSRConverterHQ:
        case kSRConverterVHQ: return 0;
        case kSRConverterSinc9: return 9;
        case kSRConverterSinc17: return 17;
        case kSRConverterSinc33: return 33;
        case kSRConverterSinc129: return 129;
        case kSRConverterSinc257: return 257;
        default: return -1;
    }
}

// Builds the converter for one sample type and hands it to the caller, who owns the new object. It
// is not ready for Process yet: the constructor only receives the settings, and Preflight must
// follow.
template <class T>
SpecificSRconverterBase<T>* allocateConverter(const char* methodName, SRConverterQuality quality, int32_t srcRate,
                                              int32_t destRate, bool srcEndianSwap) {
    const int32_t taps = sincTaps(quality);
    // Unknown qualities have to be refused here, because the default case below would otherwise
    // build a sinc converter with a tap count of -1.
    if (taps < 0) {
        XRaise("CORE_INVALID_VALUE", XStr{"className"}, "AudioSampleRateCvrts.cpp ", XStr{"methodName"}, methodName,
               XStr{"valName"}, "input parameters", XInt32{"val"}, static_cast<int32_t>(quality));
    }
    // Must stay in step with sincTaps. A quality given 0 taps there but no case here would fall
    // through to the sinc converter with 0 taps.
    switch (static_cast<int32_t>(quality)) {
        case kSRConverterSameOrSilence: return new SameOrSilenceSRconverter<T>(srcRate, destRate, srcEndianSwap);
        case kSRConverterNearestNeighbor: return new NearestNeighborSRconverter<T>(srcRate, destRate, srcEndianSwap);
        case kSRConverterLinear: return new LinearSRconverter<T>(srcRate, destRate, srcEndianSwap);
        case kSRConverterHQ:
        // Both polyphase qualities share one class, so the quality itself is passed on to tell
        // them apart.
        case kSRConverterVHQ: return new PolyphaseSRconverter<T>(srcRate, destRate, srcEndianSwap, quality);
        // Reached by the sinc qualities, which differ only in taps: kSRConverterSinc33 arrives
        // here with 33.
        default: return new SincInterpSRconverter<T>(srcRate, destRate, srcEndianSwap, taps);
    }
}

}  // namespace

// The three public entry points differ only in the sample type and in the method name reported for
// an invalid quality.
SpecificSRconverterBase<int16_t>* Allocate16BitSRconverter(SRConverterQuality quality, int32_t srcRate,
                                                           int32_t destRate, bool srcEndianSwap) {
    return allocateConverter<int16_t>(" Allocate16BitSRconverter", quality, srcRate, destRate, srcEndianSwap);
}

SpecificSRconverterBase<Packed24BitSample>* Allocate24BitSRconverter(SRConverterQuality quality, int32_t srcRate,
                                                                     int32_t destRate, bool srcEndianSwap) {
    return allocateConverter<Packed24BitSample>(" Allocate24BitSRconverter", quality, srcRate, destRate,
                                                srcEndianSwap);
}

SpecificSRconverterBase<int32_t>* Allocate32BitSRconverter(SRConverterQuality quality, int32_t srcRate,
                                                           int32_t destRate, bool srcEndianSwap) {
    return allocateConverter<int32_t>(" Allocate32BitSRconverter", quality, srcRate, destRate, srcEndianSwap);
}
