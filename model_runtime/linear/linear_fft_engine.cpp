#include "linear/linear_fft_engine.h"

#include <algorithm>

namespace neural
{
int LinearFFTEngine::partition_size_for(int receptive_field)
{
    if (receptive_field <= 2048)
        return 256;
    if (receptive_field <= 8192)
        return 512;
    return 1024;
}

LinearFFTEngine::LinearFFTEngine(const std::vector<float>& taps, int processed_channels)
{
    const int receptive_field = static_cast<int>(taps.size());
    partition_size = partition_size_for(receptive_field);
    fft_size = 2 * partition_size;
    direct_taps = std::min(partition_size, receptive_field);
    const int tail_taps = receptive_field - direct_taps;
    partition_count = tail_taps > 0 ? (tail_taps + partition_size - 1) / partition_size : 0;
    ring_size = 4 * partition_size;

    std::vector<float> padded(static_cast<size_t>(fft_size));
    partition_spectra.assign(static_cast<size_t>(partition_count), Spectrum(fft_size));
    for (int p = 0; p < partition_count; ++p)
    {
        std::fill(padded.begin(), padded.end(), 0.0f);
        const int first = direct_taps + p * partition_size;
        const int count = std::min(partition_size, receptive_field - first);
        std::copy_n(taps.begin() + first, count, padded.begin());
        transform.fwd(partition_spectra[p].data(), padded.data(), fft_size);
    }

    ChannelState blank;
    blank.input_block.assign(static_cast<size_t>(fft_size), 0.0f);
    blank.input_spectra.assign(static_cast<size_t>(partition_count), Spectrum(fft_size));
    blank.overlap_ring.assign(static_cast<size_t>(ring_size), 0.0f);
    channel_states.assign(static_cast<size_t>(processed_channels), blank);

    spectrum_accumulator.assign(static_cast<size_t>(fft_size), Complex(0.0f, 0.0f));
    time_scratch.assign(static_cast<size_t>(fft_size), 0.0f);

    if (partition_count > 0)
    {
        // Eigen's FFT builds its plans, twiddles and scratch buffers on the
        // first transform of each kind: run both once here, off the audio
        // thread, so the first real block does not allocate.
        std::fill(padded.begin(), padded.end(), 0.0f);
        transform.fwd(spectrum_accumulator.data(), padded.data(), fft_size);
        transform.inv(time_scratch.data(), spectrum_accumulator.data(), fft_size);
    }
}

void LinearFFTEngine::flush_block(ChannelState& state, std::int64_t filling_frame)
{
    transform.fwd(state.input_spectra[state.newest_spectrum].data(), state.input_block.data(),
                  fft_size);

    using SpectrumMap = Eigen::Map<Eigen::ArrayXcf>;
    using ConstSpectrumMap = Eigen::Map<const Eigen::ArrayXcf>;
    SpectrumMap accumulator(spectrum_accumulator.data(), fft_size);
    accumulator.setZero();
    for (int p = 0; p < partition_count; ++p)
    {
        // Tap block p meets the input block p blocks older than the newest.
        int slot = state.newest_spectrum - p;
        if (slot < 0)
            slot += partition_count;
        accumulator += ConstSpectrumMap(state.input_spectra[slot].data(), fft_size) *
                       ConstSpectrumMap(partition_spectra[p].data(), fft_size);
    }
    transform.inv(time_scratch.data(), spectrum_accumulator.data(), fft_size);

    // Value i belongs to the output frame filling_frame + 1 + (direct_taps -
    // B) + i; the linear convolution has 2B - 1 values, the last bin of the
    // circular result is always zero.
    const std::int64_t first_frame = filling_frame + 1 + direct_taps - partition_size;
    for (int i = 0; i < fft_size - 1; ++i)
        state.overlap_ring[ring_index(first_frame + i)] += time_scratch[i];

    std::fill_n(state.input_block.begin(), partition_size, 0.0f);
    state.block_fill = 0;
    if (++state.newest_spectrum == partition_count)
        state.newest_spectrum = 0;
}
} // namespace neural
