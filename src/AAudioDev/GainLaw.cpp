// The gain-coefficient law, the stereo-pan split and the record-enable test.
#include "AAudioDev.h"
#include "AAudioDevInternal.h"

int32_t GetGainCoef(int32_t gain, int32_t pan, unsigned char left) {
    // The table has 257 entries; a pan outside 0..0x8000 is held at its nearest end.
    if (pan < 0) pan = 0;
    if (pan > 0x8000) pan = 0x8000;
    const int32_t* table = KivGainTable();
    const int32_t q29 = left ? table[pan >> 7] : table[(0x8000 - pan) >> 7];
    const int32_t c = q29 >> 13;  // Q29 to Q16
    // gain * c / 65536 on the magnitudes from 16-bit partial products, in 32-bit arithmetic.
    const uint32_t g = gain < 0 ? 0u - static_cast<uint32_t>(gain) : static_cast<uint32_t>(gain);
    const uint32_t m = c < 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c);
    const uint32_t prod = (((g & 0xFFFFu) * (m & 0xFFFFu)) >> 16) + (g >> 16) * (m & 0xFFFFu) + (m >> 16) * g;
    const bool negative = (gain < 0) != (c < 0);
    return static_cast<int32_t>(negative ? 0u - prod : prod);
}

void AAudioDev::ConvertStereoPanToTwoMonoPans(float pan, float& a, float& b) {
    if (pan < 0.0f) {
        a = b = 0.5f;
    } else if (pan < 0.5f) {
        a = 0.0f;
        b = 2.0f * pan;
    } else {
        b = 1.0f;
        a = 2.0f * (pan - 0.5f);
    }
}

bool AAudioDev::IsRecEnabled(AAudioDev* dev, int bus) {
    if (bus < 0 || bus >= dev->iDevInfo.kivNBusses) XRaise("KIV_BUS_BOUNDS");
    const bool enabled = dev->iNBusParams > kivBusPar::RecEnable && dev->iBusParams[bus][kivBusPar::RecEnable] != 0;
    // A bus switched off during this interrupt still records to its end.
    return enabled || dev->iBusRecStopped[bus] != 0;
}
