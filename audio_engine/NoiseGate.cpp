/*
 * Implements a two-stage noise gate. Trigger follows each channel's power, turns it into a
 * per-sample gain reduction in dB and passes its audio through untouched; Gain multiplies audio by
 * 10^(reduction/10) taken from rows it has been given. After each block the trigger pushes its
 * whole reduction table to every registered Gain, so the Gain must then process that block with
 * matching channel and frame counts. Per channel the trigger keeps a smoothed power, the current
 * reduction, a moving/open state and the elapsed hold time; these carry over between blocks and
 * are reset only when the channel count changes.
 */
#include "NoiseGate.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace dsp::noise_gate
{
namespace
{
// The follower's power is clamped into this range, so the level read from it stays between -120
// and +30 dB and log10 never sees zero.
constexpr double powerFloor = 1.0e-12;  // -120 dB
constexpr double powerCeiling = 1000.0; // +30 dB
constexpr double lowestLevelDb = -120.0;
} // namespace

double dbToPower(double db)
{
    return std::pow(10.0, db / 10.0);
}
double powerToDb(double power)
{
    return 10.0 * std::log10(power);
}

Trigger::Trigger() = default;
Trigger::~Trigger() = default;

// Applies the target formula of stepReduction at the follower's lowest level of -120 dB: with
// threshold -60 and ratio 1.5, below is -60 and the result is -1.5 * 3600 = -5400 dB. A threshold
// at or under -120, or NaN, fails the test and yields 0.
double Trigger::maximumReductionDb() const
{
    const double threshold = mSettings.thresholdDb;
    if (!(threshold > lowestLevelDb))
        return 0.0;
    const double below = lowestLevelDb - threshold;
    return -mSettings.ratio * below * below;
}

void Trigger::prepareBuffers(size_t numChannels, size_t numFrames)
{
    const size_t oldChannels = numOutputChannels();
    const size_t oldFrames = numOutputFrames();
    DSP::prepareBuffers(numChannels, numFrames);
    if (oldChannels == numChannels && oldFrames == numFrames)
        return;

    // A new channel count starts every channel closed.
    const double maxRed = maximumReductionDb();
    if (oldChannels != numChannels)
    {
        mReductionDb.resize(numChannels);
        mCurrentReductionDb.assign(numChannels, maxRed);
        mChannelState.assign(numChannels, moving);
        mPowerLevel.assign(numChannels, powerFloor);
        mHoldElapsed.assign(numChannels, 0.0);
    }
    // Rows are refilled at maxRed even when only the frame count changed; per-channel state then
    // carries over.
    for (auto& row : mReductionDb)
        row.assign(numFrames, maxRed);
}

// Moves one channel's reduction one sample toward its target: half the remaining distance, at most
// maxOpenStep up or maxCloseStep down, never under maxRed. Below the threshold the target grows
// with the square of the shortfall, so a level of -62 dB with threshold -60 and ratio 1.5 aims at
// -1.5 * 4 = -6 dB.
double Trigger::stepReduction(size_t c, double level, double maxRed, double maxOpenStep,
                              double maxCloseStep)
{
    const double threshold = mSettings.thresholdDb;
    const double below = level - threshold;
    const double target = level < threshold ? -mSettings.ratio * below * below : 0.0;
    double r = mCurrentReductionDb[c];
    const double half = (target - r) / 2.0;

    if (target > r)
    {
        r += std::clamp(half, 0.0, maxOpenStep);
        if (target - r <= openingSnapDb)
            r = target;
    }
    else if (target < r)
    {
        r += std::clamp(half, maxCloseStep, 0.0);
        if (r < maxRed)
            r = maxRed;
    }

    // A channel that has fully opened holds open for holdTime once its level
    // drops below the threshold.
    if (r >= 0.0)
    {
        // Reaching 0 dB opens the channel and restarts its hold timer, so run stops calling this
        // until the hold expires.
        r = 0.0;
        mChannelState[c] = open;
        mHoldElapsed[c] = 0.0;
    }
    return r;
}

double** Trigger::process(double** inputs, size_t numChannels, size_t numFrames)
{
    prepareBuffers(numChannels, numFrames);
    return run(inputs, numChannels, numFrames);
}

double** Trigger::processFirstChannels(double** inputs, size_t numChannels, size_t numFrames)
{
    prepareBuffers(std::max(numChannels, numOutputChannels()), numFrames);
    return run(inputs, numChannels, numFrames);
}

double** Trigger::run(double** inputs, size_t numChannels, size_t numFrames)
{
    // Without a usable rate the time constants are taken at 48 kHz rather
    // than turning into infinities.
    const double fs = mSampleRate > 0.0 && std::isfinite(mSampleRate) ? mSampleRate : 48000.0;
    // Per-sample decay chosen so that an old power halves in followerTime seconds: at 48 kHz and
    // 0.05 s that is 2400 samples, b = 0.5^(1/2400).
    const double b = std::pow(0.5, 1.0 / (fs * mSettings.followerTime));
    const double dt = 1.0 / fs;
    const double maxRed = maximumReductionDb();
    // Steps that cross the whole reduction range in openTime or closeTime: with maxRed -5400 dB at
    // 48 kHz, opening may rise 5400 / 0.002 / 48000 = 56.25 dB per sample and closing fall 2.25
    // dB.
    const double maxOpenStep = (-maxRed / mSettings.openTime) * dt;
    const double maxCloseStep = (maxRed / mSettings.closeTime) * dt;

    for (size_t c = 0; c < numChannels; ++c)
    {
        for (size_t k = 0; k < numFrames; ++k)
        {
            const double x = inputs[c][k];
            double p = (1.0 - b) * x * x + b * mPowerLevel[c];
            if (p > powerCeiling)
                p = powerCeiling;
            else if (p < powerFloor)
                p = powerFloor;
            mPowerLevel[c] = p;
            const double level = 10.0 * std::log10(p);

            // An open channel passes at 0 dB and counts how long its level stays under the
            // threshold; a sample at or above it restarts the count, and once holdTime is reached
            // the channel goes back to moving.
            if (mChannelState[c] == open)
            {
                mReductionDb[c][k] = 0.0;
                mCurrentReductionDb[c] = 0.0;
                if (level < mSettings.thresholdDb)
                {
                    mHoldElapsed[c] += dt;
                    if (mHoldElapsed[c] >= mSettings.holdTime)
                        mChannelState[c] = moving;
                }
                else
                {
                    mHoldElapsed[c] = 0.0;
                }
            }
            else
            {
                const double r = stepReduction(c, level, maxRed, maxOpenStep, maxCloseStep);
                mCurrentReductionDb[c] = r;
                mReductionDb[c][k] = r;
            }
        }
    }

    // Listeners get the full table, including rows of channels this block did not run.
    for (auto* listener : mListeners)
        listener->setReductionDb(mReductionDb);

    for (size_t c = 0; c < numChannels; ++c)
        std::copy_n(inputs[c], numFrames, mOutputs[c].data());
    return getOutputPointers();
}

Gain::~Gain() = default;

void Gain::setReductionDb(const std::vector<std::vector<double>>& rows)
{
    if (&rows != &mReductionDb)
        mReductionDb = rows;
}

double** Gain::process(double** inputs, size_t numChannels, size_t numFrames)
{
    prepareBuffers(numChannels, numFrames);
    checkRows(numChannels, numFrames);
    return apply(inputs, numChannels, numFrames);
}

double** Gain::processFirstChannels(double** inputs, size_t numChannels, size_t numFrames)
{
    prepareBuffers(std::max(numChannels, numOutputChannels()), numFrames);
    // Rows are checked against the full sized width, because the trigger sends a row for every
    // channel it is sized for, while only the block's first channels are multiplied.
    checkRows(numOutputChannels(), numFrames);
    return apply(inputs, numChannels, numFrames);
}

void Gain::checkRows(size_t numChannels, size_t numFrames) const
{
    if (mReductionDb.size() != numChannels)
        throw std::runtime_error("Gain module expected to operate on " +
                                 std::to_string(mReductionDb.size()) + "channels, but " +
                                 std::to_string(numChannels) + " were provided.");
    if (mReductionDb.empty() && numFrames > 0)
        throw std::runtime_error("No channels expected by gain module, yet " +
                                 std::to_string(numFrames) + " were provided?");
    // Every row is checked, not only the first: a short row would otherwise
    // be read past its end.
    for (const auto& row : mReductionDb)
        if (row.size() != numFrames)
            throw std::runtime_error("Gain module expected to operate on " +
                                     std::to_string(row.size()) + "frames, but " +
                                     std::to_string(numFrames) + " were provided.");
}

double** Gain::apply(double** inputs, size_t numChannels, size_t numFrames)
{
    // An open gate reduces by exactly 0 dB, a gain of exactly 1: skipping
    // the pow there saves most of the gate's cost while playing.
    for (size_t c = 0; c < numChannels; ++c)
        for (size_t k = 0; k < numFrames; ++k)
        {
            const double reduction = mReductionDb[c][k];
            // A reduction of -10 dB scales samples by 0.1, and -20 dB by 0.01.
            const double gain = reduction == 0.0 ? 1.0 : dbToPower(reduction);
            mOutputs[c][k] = gain * inputs[c][k];
        }
    return getOutputPointers();
}
} // namespace dsp::noise_gate
