#pragma once

#include "GateDsp.h"

#include <unordered_set>
#include <vector>

namespace dsp::noise_gate
{
double dbToPower(double db);
double powerToDb(double power);

struct GateSettings
{
    double followerTime = 0.05; // half-life of the power follower, seconds
    double thresholdDb = -60.0;
    double ratio = 1.5;      // dB of reduction per squared dB below the threshold
    double openTime = 0.002; // seconds for the whole reduction range upwards
    double holdTime = 0.05;  // seconds an open channel stays open below the threshold
    double closeTime = 0.05; // seconds for the whole reduction range downwards
};

class Gain;

// The detector: follows each channel's power and computes a per-sample gain
// reduction in dB, which it hands to its listening Gain stages. The audio
// passes through unchanged.
class Trigger : public DSP
{
public:
    Trigger();
    ~Trigger() override;

    double** process(double** inputs, size_t numChannels, size_t numFrames) override;
    void prepareBuffers(size_t numChannels, size_t numFrames) override;
    // A block that may hold fewer channels than the gate is sized for: only
    // its channels are run, the others keep their state and the channel
    // count stays, so nothing is allocated and no channel restarts closed.
    // A block wider than the gate grows it as process() does.
    double** processFirstChannels(double** inputs, size_t numChannels, size_t numFrames);

    void setSettings(const GateSettings& settings) { mSettings = settings; }
    void setSampleRate(double sampleRate) { mSampleRate = sampleRate; }
    void addListener(Gain* gain) { mListeners.insert(gain); }

    std::vector<std::vector<double>> getReductionDb() const { return mReductionDb; }
    // The same rows without the copy: the audio thread hands them on through
    // this so that a running gate allocates nothing.
    const std::vector<std::vector<double>>& reductionRows() const { return mReductionDb; }

    // Reduction reached when the follower reports its floor of -120 dB.
    double maximumReductionDb() const;

    // An opening channel that gets this close to 0 dB lands on 0 dB and opens;
    // without it the halving steps would only approach 0 dB and the channel
    // would never reach the open state (nor its hold).
    static constexpr double openingSnapDb = 0.01;

    enum ChannelState
    {
        moving = 0,
        open = 1
    };

private:
    double** run(double** inputs, size_t numChannels, size_t numFrames);
    double stepReduction(size_t channel, double level, double maxRed, double maxOpenStep,
                         double maxCloseStep);

    GateSettings mSettings;
    std::vector<int> mChannelState;
    std::vector<double> mPowerLevel;
    std::vector<std::vector<double>> mReductionDb;
    std::vector<double> mCurrentReductionDb;
    double mSampleRate = 0.0;
    std::vector<double> mHoldElapsed;
    std::unordered_set<Gain*> mListeners;

    friend struct NoiseGateTestAccess;
};

// The gain stage: multiplies each sample by dbToPower of its reduction.
class Gain : public DSP
{
public:
    Gain() = default;
    ~Gain() override;

    double** process(double** inputs, size_t numChannels, size_t numFrames) override;
    // As Trigger::processFirstChannels: the rows cover every channel the gain
    // is sized for, the block only its first numChannels.
    double** processFirstChannels(double** inputs, size_t numChannels, size_t numFrames);
    void setReductionDb(const std::vector<std::vector<double>>& rows);

private:
    void checkRows(size_t numChannels, size_t numFrames) const;
    double** apply(double** inputs, size_t numChannels, size_t numFrames);

    std::vector<std::vector<double>> mReductionDb;
};
} // namespace dsp::noise_gate
