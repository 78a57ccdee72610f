// The single peak meter and the ring of meters.
#include "APeakMeter.h"

#include <cstddef>
#include <cstdint>

namespace {
// Largest ring the 16-bit indices can address.
constexpr int32_t kMaxMeters = 32767;

size_t ringSize(int32_t n) {
    if (n < 1) return 1;
    if (n > kMaxMeters) return kMaxMeters;
    return static_cast<size_t>(n);
}
}  // namespace

// ---------------------------------------------------------------- APeakMeterImpl

void APeakMeterImpl::Monitor(short x) {
    iFloatMode = 0;
    if (iFetched) {
        iFetched = 0;
        // While the peak is at most full scale the 32-bit product cannot overflow. A decay above
        // 32768 grows the peak at every fetch, so the product is formed in 64 bits and the peak
        // held where its negation still fits.
        const int64_t scaled = int64_t{iDecay} * iIntPeak;
        const int64_t decayed = -((-scaled) >> 15);
        iIntPeak = decayed < -INT32_MAX ? -INT32_MAX : static_cast<int32_t>(decayed);
    }
    const short m = x > 0 ? static_cast<short>(-x) : x;
    if (iIntPeak > m) iIntPeak = m;
}

void APeakMeterImpl::Monitor(float x) {
    iFloatMode = 1;
    if (iFetched) {
        iFetched = 0;
        iFltPeak = iDecay != 0 ? static_cast<float>(iDecay) * iFltPeak * 3.0517578125e-05f : 0.0f;
    }
    const float m = x > 0.0f ? -x : x;
    if (iFltPeak > m) iFltPeak = m;  // false for NaN: a NaN changes nothing
}

int32_t APeakMeterImpl::Fetch() {
    iFetched = 1;
    if (iFloatMode) {
        const float mag = static_cast<float>(static_cast<double>(-iFltPeak) * 32768.0);
        // An infinite or huge peak would not fit the result: report the largest magnitude.
        if (mag >= 2147483648.0f) return INT32_MAX;
        return static_cast<int32_t>(mag);
    }
    return -iIntPeak;
}

void APeakMeterImpl::Reset() {
    iIntPeak = 0;
    iFltPeak = 0.0f;
    iFetched = 0;
}

// ---------------------------------------------------------------- APeakMeterBuffer

APeakMeterBuffer::APeakMeterBuffer() : iMeters(1) { UpdateReadWritePtrs(1); }

APeakMeterBuffer::APeakMeterBuffer(int32_t nMeters, uint32_t samplesPerMeter)
    : iMeters(ringSize(nMeters)), iSamplesPerMeter(samplesPerMeter) {
    UpdateReadWritePtrs(1);
}

APeakMeterBuffer::APeakMeterBuffer(const APeakMeterBuffer& o)
    : APeakMeter(o),
      iMeters(o.iMeters),
      iReadIndex(o.iReadIndex),
      iWriteIndex(o.iWriteIndex),
      iReadingStarted(o.iReadingStarted),
      iBufferingEnabled(o.iBufferingEnabled),
      iSamplesPerMeter(o.iSamplesPerMeter),
      iSampleCount(o.iSampleCount) {
    pointAtIndices();
}

APeakMeterBuffer& APeakMeterBuffer::operator=(const APeakMeterBuffer& o) {
    if (&o == this) return *this;
    iMeters = o.iMeters;
    iReadIndex = o.iReadIndex;
    iWriteIndex = o.iWriteIndex;
    iReadingStarted = o.iReadingStarted;
    iBufferingEnabled = o.iBufferingEnabled;
    iSamplesPerMeter = o.iSamplesPerMeter;
    iSampleCount = o.iSampleCount;
    pointAtIndices();
    return *this;
}

void APeakMeterBuffer::Monitor(short x) {
    iWriteMeter->Monitor(x);
    IncrementSamples();
}

void APeakMeterBuffer::Monitor(float x) {
    iWriteMeter->Monitor(x);
    IncrementSamples();
}

int32_t APeakMeterBuffer::Fetch() {
    if (iReadIndex != 0 || iWriteIndex != 0) iReadingStarted = 1;
    return iReadMeter->Fetch();
}

void APeakMeterBuffer::Reset() {
    for (APeakMeterImpl& m : iMeters) m.Reset();
    iReadingStarted = 0;
    UpdateReadWritePtrs(1);
    iSampleCount = 0;
}

void APeakMeterBuffer::SetDecay(unsigned short decay) { iWriteMeter->SetDecay(decay); }

unsigned short APeakMeterBuffer::GetDecay() { return iReadMeter->GetDecay(); }

void APeakMeterBuffer::EnableBuffering(bool on) {
    if (iBufferingEnabled && !on) UpdateReadWritePtrs(1);
    iBufferingEnabled = on ? 1 : 0;
}

void APeakMeterBuffer::SetSamplesPerMeter(uint32_t n) {
    iSamplesPerMeter = n;
    if (n <= iSampleCount) {
        UpdateReadWritePtrs(iBufferingEnabled ? 0 : 1);
        iSampleCount = 0;
    }
}

void APeakMeterBuffer::Resize(int32_t n) {
    const size_t want = ringSize(n);
    if (iMeters.size() == want) return;
    iMeters.resize(want);
    // The old pointers died with the old storage and the indices may lie past the new end.
    iReadIndex = 0;
    iWriteIndex = 0;
    pointAtIndices();
    Reset();
}

void APeakMeterBuffer::IncrementSamples() {
    ++iSampleCount;
    // ">=" rather than "==": a block length of 0 then ends every sample instead of never.
    if (iSampleCount >= iSamplesPerMeter) {
        UpdateReadWritePtrs(iBufferingEnabled ? 0 : 1);
        iSampleCount = 0;
    }
}

void APeakMeterBuffer::UpdateReadWritePtrs(unsigned char reset) {
    const int32_t n = static_cast<int32_t>(iMeters.size());
    if (reset == 0 && n != 1) {
        // The decay travels with the write position, so a decay set on the writer holds for
        // every later block.
        const unsigned short decay = iWriteMeter->GetDecay();
        iWriteIndex = static_cast<int16_t>(iWriteIndex + 1 == n ? 0 : iWriteIndex + 1);
        iMeters[static_cast<size_t>(iWriteIndex)].SetDecay(decay);
        if (iReadingStarted && n >= 2) {
            // The reader follows one block behind; the meter it leaves is cleared before the
            // writer comes round to it again.
            iMeters[static_cast<size_t>(iReadIndex)].Reset();
            iReadIndex = static_cast<int16_t>(iReadIndex + 1 == n ? 0 : iReadIndex + 1);
            if (iReadIndex == iWriteIndex)
                iReadIndex = static_cast<int16_t>(iReadIndex + 1 == n ? 0 : iReadIndex + 1);
        }
    } else {
        iWriteIndex = 0;
        iReadIndex = 0;
    }
    pointAtIndices();
}

void APeakMeterBuffer::pointAtIndices() {
    iWriteMeter = &iMeters[static_cast<size_t>(iWriteIndex)];
    iReadMeter = &iMeters[static_cast<size_t>(iReadIndex)];
}
