// Peak meters: the abstract meter the sample routines feed, a single meter, and a ring of
// meters (one per block of samples) for readers that run behind real time.
#pragma once

#include <cstdint>
#include <vector>

#include "KIVExport.h"

KIV_API_BEGIN

class APeakMeter {
public:
    virtual ~APeakMeter() = default;
    virtual void Monitor(float x) = 0;
    virtual void Monitor(short x) = 0;
    // Peak magnitude on a 16-bit full scale (32768 is full scale); arms the decay.
    virtual int32_t Fetch() = 0;
    virtual void Reset() = 0;
    // Decay in units of 1/32768: 32768 keeps the peak, 0 clears it at the next sample.
    virtual void SetDecay(unsigned short decay) = 0;
    virtual unsigned short GetDecay() = 0;
};

class APeakMeterImpl : public APeakMeter {
public:
    APeakMeterImpl() = default;
    APeakMeterImpl(const APeakMeterImpl&) = default;
    APeakMeterImpl& operator=(const APeakMeterImpl&) = default;
    ~APeakMeterImpl() override = default;

    void Monitor(float x) override;
    void Monitor(short x) override;
    int32_t Fetch() override;
    void Reset() override;
    void SetDecay(unsigned short decay) override { iDecay = decay; }
    unsigned short GetDecay() override { return iDecay; }

private:
    // Both peaks are kept negated (0 or below) so that -32768 fits the integer one.
    int32_t iIntPeak = 0;
    float iFltPeak = 0.0f;
    uint8_t iFetched = 0;
    uint8_t iFloatMode = 0;
    unsigned short iDecay = 0;
};

class APeakMeterBuffer : public APeakMeter {
public:
    APeakMeterBuffer();
    // A ring of nMeters meters (at least 1, at most 32767), each covering samplesPerMeter samples.
    APeakMeterBuffer(int32_t nMeters, uint32_t samplesPerMeter);
    APeakMeterBuffer(const APeakMeterBuffer& other);
    APeakMeterBuffer& operator=(const APeakMeterBuffer& other);
    ~APeakMeterBuffer() override = default;

    void Monitor(float x) override;
    void Monitor(short x) override;
    int32_t Fetch() override;
    void Reset() override;
    void SetDecay(unsigned short decay) override;
    unsigned short GetDecay() override;

    void EnableBuffering(bool on);
    void SetSamplesPerMeter(uint32_t n);
    void Resize(int32_t n);

    // Read-only views for hosts and tests.
    int16_t ReadIndex() const { return iReadIndex; }
    int16_t WriteIndex() const { return iWriteIndex; }
    int32_t NumMeters() const { return static_cast<int32_t>(iMeters.size()); }
    bool ReadingStarted() const { return iReadingStarted != 0; }
    bool BufferingEnabled() const { return iBufferingEnabled != 0; }
    uint32_t SamplesPerMeter() const { return iSamplesPerMeter; }
    uint32_t SampleCount() const { return iSampleCount; }

protected:
    void IncrementSamples();
    void UpdateReadWritePtrs(unsigned char reset);

private:
    void pointAtIndices();

    std::vector<APeakMeterImpl> iMeters;
    APeakMeterImpl* iWriteMeter = nullptr;
    APeakMeterImpl* iReadMeter = nullptr;
    int16_t iReadIndex = 0;
    int16_t iWriteIndex = 0;
    uint8_t iReadingStarted = 0;
    uint8_t iBufferingEnabled = 1;
    uint32_t iSamplesPerMeter = 1000;
    uint32_t iSampleCount = 0;
};

KIV_API_END
