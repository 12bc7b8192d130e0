#pragma once

#include <Eigen/Core>
#include <complex>
#include <cstdint>
#include <unsupported/Eigen/FFT>
#include <vector>

namespace neural
{
// Zero-latency uniformly partitioned FFT convolution of the taps beyond the
// directly computed head. The first `direct_taps` taps are left to the
// caller (a plain dot product on the input history); this engine adds the
// tail: every full input block of B samples is transformed once, multiplied
// with the spectra of all tap blocks, and the inverse lands in an overlap
// ring indexed by output frame. Because the head covers the first B taps, the
// tail's earliest contribution is due one frame after the block that feeds it
// is complete, so nothing is delayed.
//
// Everything is sized in the constructor (including the FFT object's twiddle
// tables and scratch space), so the per-sample and per-block paths allocate
// nothing.
class LinearFFTEngine
{
public:
    using Complex = std::complex<float>;
    using Spectrum = std::vector<Complex>;

    // taps in file order (tap 0 meets the current sample); one channel state
    // per processed channel.
    LinearFFTEngine(const std::vector<float>& taps, int processed_channels);

    // B as a function of the filter length: larger blocks for longer filters
    // bound the number of partitions (and so the per-block work).
    static int partition_size_for(int receptive_field);

    int get_partition_size() const { return partition_size; }
    int get_direct_taps() const { return direct_taps; }
    int get_partition_count() const { return partition_count; }

    // The tail contribution due at the frame `sample_count + frame_offset`
    // of `channel`, and clears its slot.
    float take_tail(int channel, int frame_offset)
    {
        float& slot = channel_states[channel].overlap_ring[ring_index(sample_count + frame_offset)];
        const float tail = slot;
        slot = 0.0f;
        return tail;
    }

    // Feeds one input sample of `channel` at frame `sample_count +
    // frame_offset`; transforms and schedules the block when it is full.
    void push_input(int channel, int frame_offset, float sample)
    {
        if (partition_count == 0)
            return;
        ChannelState& state = channel_states[channel];
        state.input_block[state.block_fill++] = sample;
        if (state.block_fill == partition_size)
            flush_block(state, sample_count + frame_offset);
    }

    // Moves the frame counter on after a block of frames.
    void advance(int num_frames) { sample_count += num_frames; }

private:
    struct ChannelState
    {
        std::vector<float> input_block;
        std::vector<Spectrum> input_spectra;
        std::vector<float> overlap_ring;
        int block_fill = 0;
        int newest_spectrum = 0;
    };

    void flush_block(ChannelState& state, std::int64_t filling_frame);
    // ring_size is a power of two (4B with B = 256, 512 or 1024), so the
    // modulo is a mask: this runs for every sample of every channel.
    int ring_index(std::int64_t frame) const { return static_cast<int>(frame & (ring_size - 1)); }

    Eigen::FFT<float> transform;
    int partition_size;
    int fft_size;
    int direct_taps;
    int partition_count;
    int ring_size;
    std::int64_t sample_count = 0;
    std::vector<Spectrum> partition_spectra;
    std::vector<ChannelState> channel_states;
    Spectrum spectrum_accumulator;
    std::vector<float> time_scratch;
};
} // namespace neural
