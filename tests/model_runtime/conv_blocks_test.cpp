/*
 * Tests DilatedConv and PointwiseConv against each other and against their own Eigen path. The
 * first tests check that bad shapes are rejected and that a flat weight list is read in the
 * documented order for dense, grouped, depthwise and tap-less layouts. Next come the history
 * ring's geometry and its silence before the first block. The streaming tests feed random signals
 * in irregular block cuts and compare fast kernels with Eigen across instruction sets and exactly
 * sized buffers. The last tests check strided input, that process allocates nothing, and calls
 * made outside the sizing contract. The helpers make_dilated, run_in_blocks and expect_close build
 * seeded weights, drive blocks after one set_max_buffer_size, and compare with a scaled tolerance.
 */
#include "core/dilated_conv.h"
#include "core/pointwise_conv.h"
#include "core/weight_cursor.h"

#include "AllocationCounter.h"
#include "InstructionSets.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using neural::DilatedConv;
using neural::PointwiseConv;

namespace
{
// Yields first, first+1, ..., so every weight is distinct and a test can see where each value
// landed.
std::vector<float> counting(int count, float first = 1.0f)
{
    std::vector<float> values(static_cast<std::size_t>(count));
    std::iota(values.begin(), values.end(), first);
    return values;
}

// A fixed seed gives the same values on each run, spread uniformly over [-1, 1).
std::vector<float> random_values(int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> values(static_cast<std::size_t>(count));
    for (float& v : values)
        v = dist(rng);
    return values;
}

// Tries a DilatedConv (kernel 2, bias, dilation 1) and a PointwiseConv with the same in, out and
// groups. It returns their shared message when both reject the shape, "blocks disagree" with both
// messages when the texts differ, "pointwise accepted" when only the dilated block throws, and "no
// error" when the dilated block accepts; in that last case the pointwise block is not tried.
std::string shape_error(int in, int out, int groups)
{
    try
    {
        DilatedConv conv(in, out, 2, true, 1, groups);
    }
    catch (const std::runtime_error& e)
    {
        const std::string dilated = e.what();
        try
        {
            PointwiseConv pointwise(in, out, true, groups);
        }
        catch (const std::runtime_error& e2)
        {
            return dilated == e2.what() ? dilated
                                        : "blocks disagree: " + dilated + " / " + e2.what();
        }
        return "pointwise accepted";
    }
    return "no error";
}

// Convolution shapes covering the fixed-size kernels (dense, grouped,
// depthwise, in != out, output channels summed in several passes) and the
// Eigen fallback (channel counts without a kernel).
struct ConvShape
{
    int in, out, kernel_size, dilation, groups;
    bool bias;
};

// Groups equal to the channel count (4->4 g4, 6->6 g6) are depthwise. Channel counts 9 and 10 have
// no fixed kernel, so those shapes take the Eigen fallback. One shape uses dilation 0.
const std::vector<ConvShape> stream_shapes{
    {3, 3, 6, 7, 1, true},   {1, 3, 1, 1, 1, false},  {3, 1, 16, 1, 1, true},
    {2, 5, 3, 4, 1, true},   {4, 4, 3, 2, 4, true},   {4, 6, 2, 3, 2, false},
    {8, 8, 4, 13, 1, true},  {12, 12, 3, 5, 1, true}, {16, 8, 2, 1, 1, true},
    {16, 16, 3, 2, 1, true}, {1, 16, 1, 1, 1, false}, {10, 10, 2, 3, 1, true},
    {9, 3, 3, 1, 1, false},  {6, 6, 3, 1, 6, true},   {2, 2, 3, 0, 1, true},
};

// Channel counts 1 to 8, 12 and 16 have a fixed-size kernel. The instruction-set test expects the
// fast path only when both in and out pass this check.
bool has_kernel(int channels)
{
    return (channels >= 1 && channels <= 8) || channels == 12 || channels == 16;
}

// Weights come only from the seed, so two calls with the same shape and seed differ only in the
// path chosen. The check that follows requires set_weights to consume exactly weight_count values.
DilatedConv make_dilated(const ConvShape& s, unsigned seed, bool fast)
{
    DilatedConv conv(s.in, s.out, s.kernel_size, s.bias, s.dilation, s.groups);
    conv.set_use_fast_kernels(fast);
    const std::vector<float> weights = random_values(conv.weight_count(), seed);
    auto cursor = weights.begin();
    conv.set_weights(cursor);
    EXPECT_EQ(cursor, weights.end());
    return conv;
}

Eigen::MatrixXf random_signal(int channels, int frames, unsigned seed)
{
    const std::vector<float> values = random_values(channels * frames, seed);
    // Map reads the values column-major as channels by frames; the return copies them into an
    // owned matrix before the vector is freed.
    return Eigen::Map<const Eigen::MatrixXf>(values.data(), channels, frames);
}

// Runs `conv` over `signal` in blocks of the given sizes (cycled) and
// returns the concatenated output.
Eigen::MatrixXf run_in_blocks(DilatedConv& conv, const Eigen::MatrixXf& signal,
                              const std::vector<int>& block_sizes, int max_block)
{
    // Sized once to max_block, so every entry in block_sizes must be at most max_block. Sizes are
    // used in turn, cycling, and the final block is trimmed; for example, 700 frames with the cuts
    // {1, 7, 64, ...} end on a short block.
    conv.set_max_buffer_size(max_block);
    Eigen::MatrixXf result(conv.get_output().rows(), signal.cols());
    Eigen::Index pos = 0;
    for (std::size_t b = 0; pos < signal.cols(); ++b)
    {
        const int n = static_cast<int>(
            std::min<Eigen::Index>(block_sizes[b % block_sizes.size()], signal.cols() - pos));
        const Eigen::MatrixXf block = signal.middleCols(pos, n);
        conv.process(block, n);
        // Only the first n output columns are valid for an n-frame block, so only they are copied
        // into the result.
        result.middleCols(pos, n) = conv.get_output().leftCols(n);
        pos += n;
    }
    return result;
}

void expect_close(const Eigen::MatrixXf& actual, const Eigen::MatrixXf& expected,
                  const std::string& what)
{
    ASSERT_EQ(actual.rows(), expected.rows()) << what;
    ASSERT_EQ(actual.cols(), expected.cols()) << what;
    // The tolerance 2e-5 is scaled by the largest expected magnitude, but never by less than 1.
    // For example, a largest |expected| of 3 allows a difference of 6e-5.
    const float scale = std::max(1.0f, expected.cwiseAbs().maxCoeff());
    EXPECT_LE((actual - expected).cwiseAbs().maxCoeff(), 2e-5f * scale) << what;
}

std::string describe(const ConvShape& s)
{
    // For example, {4, 6, 2, 3, 2} becomes "4->6 k2 d3 g2".
    return std::to_string(s.in) + "->" + std::to_string(s.out) + " k" +
           std::to_string(s.kernel_size) + " d" + std::to_string(s.dilation) + " g" +
           std::to_string(s.groups);
}
} // namespace

TEST(ConvShaping, RejectsBadGroupingWithClearMessages)
{
    EXPECT_EQ(shape_error(6, 4, 4), "in_channels (6) must be divisible by numGroups (4)");
    // Here in_channels 8 divides by 4, so the out_channels check is the one that fails.
    EXPECT_EQ(shape_error(8, 6, 4), "out_channels (6) must be divisible by numGroups (4)");
    EXPECT_EQ(shape_error(4, 4, 0), "numGroups (0) must be positive");
    EXPECT_EQ(shape_error(4, 4, -2), "numGroups (-2) must be positive");
    // A negative in_channels is reported even though groups 3 would otherwise divide it.
    EXPECT_EQ(shape_error(-3, 3, 3), "in_channels (-3) must not be negative");
    // A negative kernel size, a negative dilation and a dilation of 1<<30 each throw; their
    // messages are not checked.
    EXPECT_THROW(DilatedConv(2, 2, -1, true, 1, 1), std::runtime_error);
    EXPECT_THROW(DilatedConv(2, 2, 3, true, -1, 1), std::runtime_error);
    EXPECT_THROW(DilatedConv(2, 2, 3, true, 1 << 30, 1), std::runtime_error);
}

TEST(ConvWeights, DilatedDepthwiseOrderIsChannelThenTap)
{
    // Three channels in three groups is the depthwise form: one weight per channel and tap, then
    // the bias.
    DilatedConv conv(3, 3, 2, true, 1, 3);
    ASSERT_TRUE(conv.get_is_depthwise());
    EXPECT_EQ(conv.get_in_channels(), 3);
    EXPECT_EQ(conv.get_out_channels(), 3);
    EXPECT_EQ(conv.get_kernel_size(), 2);
    const std::vector<float> weights = counting(10);
    auto cursor = weights.begin();
    conv.set_weights(cursor);
    // It reads 9 values (3 channels × 2 taps + 3 bias), leaving the tenth unread. Channel 0 takes
    // 1 and 2, channel 1 takes 3 and 4, and channel 2 takes 5 and 6, so tap 0 across channels is
    // (1, 3, 5).
    EXPECT_EQ(cursor - weights.begin(), 9);
    EXPECT_EQ(conv.get_depthwise_weight()[0], Eigen::Vector3f(1, 3, 5));
    EXPECT_EQ(conv.get_depthwise_weight()[1], Eigen::Vector3f(2, 4, 6));
    EXPECT_EQ(conv.get_bias(), Eigen::Vector3f(7, 8, 9));
    // The depthwise form keeps no dense tap matrices.
    EXPECT_TRUE(conv.get_weight().empty());
}

TEST(ConvWeights, DilatedGroupedOrderIsGroupOutputInputTap)
{
    DilatedConv conv(4, 2, 2, false, 1, 2);
    ASSERT_FALSE(conv.get_is_depthwise());
    const std::vector<float> weights = counting(9);
    auto cursor = weights.begin();
    conv.set_weights(cursor);
    // It reads 8 values (2 groups × 1 output × 2 inputs × 2 taps). Group 0 takes 1 to 4 and group
    // 1 takes 5 to 8, alternating taps per input. Each tap matrix is block-diagonal, with zeros
    // outside the group.
    EXPECT_EQ(cursor - weights.begin(), 8);
    Eigen::MatrixXf tap0(2, 4), tap1(2, 4);
    tap0 << 1, 3, 0, 0, //
        0, 0, 5, 7;
    tap1 << 2, 4, 0, 0, //
        0, 0, 6, 8;
    EXPECT_EQ(conv.get_weight()[0], tap0);
    EXPECT_EQ(conv.get_weight()[1], tap1);
    EXPECT_EQ(conv.get_bias().size(), 0);
}

TEST(ConvWeights, DilatedDenseOrderIsOutputInputTapThenBias)
{
    DilatedConv conv;
    const std::vector<float> weights = counting(15);
    auto cursor = weights.begin();
    // Argument order of the combined call: dilation before do_bias.
    conv.set_size_and_weights(2, 3, 2, 4, true, 1, cursor);
    // It reads 15 values: output 0 takes 1 to 4, output 1 takes 5 to 8 and output 2 takes 9 to 12,
    // each as input then tap. The bias 13 to 15 follows.
    EXPECT_EQ(cursor, weights.end());
    EXPECT_EQ(conv.get_dilation(), 4);
    Eigen::MatrixXf tap0(3, 2), tap1(3, 2);
    tap0 << 1, 3, 5, 7, 9, 11;
    tap1 << 2, 4, 6, 8, 10, 12;
    EXPECT_EQ(conv.get_weight()[0], tap0);
    EXPECT_EQ(conv.get_weight()[1], tap1);
    EXPECT_EQ(conv.get_bias(), Eigen::Vector3f(13, 14, 15));
}

TEST(ConvWeights, WithoutTapsOnlyTheBiasIsReadAndOutput)
{
    for (bool fast : {false, true})
    {
        // With kernel size 0 there are no taps, and in_channels reads back as 0. Only the three
        // bias values are read, leaving 99 unread, and every output frame equals the bias whatever
        // the input.
        DilatedConv conv(2, 3, 0, true, 1, 1);
        conv.set_use_fast_kernels(fast);
        EXPECT_EQ(conv.get_kernel_size(), 0);
        EXPECT_EQ(conv.get_in_channels(), 0);
        const std::vector<float> weights{4.0f, 5.0f, 6.0f, 99.0f};
        auto cursor = weights.begin();
        conv.set_weights(cursor);
        EXPECT_EQ(cursor - weights.begin(), 3);
        conv.set_max_buffer_size(4);
        conv.process(random_signal(2, 4, 1), 4);
        EXPECT_EQ(conv.get_output(), Eigen::Vector3f(4, 5, 6).replicate(1, 4)) << fast;
    }
}

TEST(ConvWeights, PointwiseOrders)
{
    const std::vector<float> weights = counting(12);

    PointwiseConv grouped(4, 2, true, 2);
    auto cursor = weights.begin();
    grouped.set_weights(cursor);
    // Grouped pointwise 4->2 in two groups reads 2×2 weights row by row (block-diagonal), then a
    // bias of 2.
    EXPECT_EQ(cursor - weights.begin(), 6);
    Eigen::MatrixXf expected(2, 4);
    expected << 1, 2, 0, 0, //
        0, 0, 3, 4;
    EXPECT_EQ(grouped.get_weight(), expected);
    EXPECT_EQ(grouped.get_bias(), Eigen::Vector2f(5, 6));

    // Dense 2->3 without bias reads 6 weights, one output row at a time.
    PointwiseConv dense(2, 3, false, 1);
    cursor = weights.begin();
    dense.set_weights(cursor);
    EXPECT_EQ(cursor - weights.begin(), 6);
    Eigen::MatrixXf dense_expected(3, 2);
    dense_expected << 1, 2, 3, 4, 5, 6;
    EXPECT_EQ(dense.get_weight(), dense_expected);
    EXPECT_FALSE(dense.has_bias());

    PointwiseConv depthwise(3, 3, true, 3);
    cursor = weights.begin();
    depthwise.set_weights(cursor);
    // Depthwise pointwise reads one scale per channel and then the bias, 6 values in all; it keeps
    // no dense matrix.
    EXPECT_EQ(cursor - weights.begin(), 6);
    EXPECT_EQ(depthwise.get_depthwise_weight(), Eigen::Vector3f(1, 2, 3));
    EXPECT_EQ(depthwise.get_bias(), Eigen::Vector3f(4, 5, 6));
    EXPECT_EQ(depthwise.get_weight().size(), 0);
    EXPECT_EQ(depthwise.get_out_channels(), 3);
}

TEST(ConvWeights, SingleChannelFormsReadTheSameValues)
{
    // in = out = groups = 1 is the depthwise form; it must read like dense.
    const std::vector<float> weights{0.5f, -2.0f, 0.25f};
    // The taps go oldest first, so tap 0 (0.5) weighs x[t-1], tap 1 (-2) weighs x[t], and 0.25 is
    // the bias.
    DilatedConv conv(1, 1, 2, true, 1, 1);
    auto cursor = weights.begin();
    conv.set_weights(cursor);
    conv.set_max_buffer_size(4);
    Eigen::MatrixXf x(1, 3);
    x << 1, 2, 3;
    conv.process(x, 3);
    // y[t] = 0.5 x[t-1] - 2 x[t] + 0.25, with zeros before the first frame.
    EXPECT_FLOAT_EQ(conv.get_output()(0, 0), -1.75f);
    EXPECT_FLOAT_EQ(conv.get_output()(0, 1), -3.25f);
    EXPECT_FLOAT_EQ(conv.get_output()(0, 2), -4.75f);
}

TEST(ConvWeights, CheckedCursorStopsAtTheEndOfTheList)
{
    // Exactly enough: both blocks take their values and leave the cursor at
    // the end. One short: the block throws before it changes anything.
    const std::vector<float> weights = counting(9 + 6);
    // Fifteen values cover the depthwise block (3×2 + 3) plus the pointwise block (2×2 + 2), so
    // the pointwise bias is the last two values, 14 and 15.
    neural::WeightCursor cursor(weights);
    DilatedConv conv(3, 3, 2, true, 1, 3);
    PointwiseConv pointwise(2, 2, true, 1);
    conv.set_weights(cursor);
    pointwise.set_weights(cursor);
    EXPECT_TRUE(cursor.at_end());
    EXPECT_EQ(pointwise.get_bias(), Eigen::Vector2f(14, 15));

    // Eight values are one fewer than the 9 needed. The throw leaves consumed at 0 and the bias at
    // zero, so the length is checked before any weight is written.
    const std::vector<float> short_list = counting(8);
    neural::WeightCursor short_cursor(short_list);
    DilatedConv untouched(3, 3, 2, true, 1, 3);
    EXPECT_THROW(untouched.set_weights(short_cursor), neural::WeightsExhausted);
    EXPECT_EQ(short_cursor.consumed(), 0u);
    EXPECT_TRUE(untouched.get_bias().isZero());
}

TEST(ConvHistory, RingGeometryAndSilenceBeforeTheFirstBlock)
{
    DilatedConv conv(1, 1, 3, false, 2, 1);
    conv.set_use_fast_kernels(false);
    const std::vector<float> weights{1.0f, 10.0f, 100.0f};
    auto cursor = weights.begin();
    conv.set_weights(cursor);
    // Kernel 3 at dilation 2 gives a look-back of (3-1)·2 = 4. Sized for 8 frames, the storage is
    // 16 columns and writing starts at column 4, just after the look-back.
    conv.set_max_buffer_size(8);
    EXPECT_EQ(conv.get_input_ring().get_max_lookback(), 4);
    EXPECT_EQ(conv.get_input_ring().get_storage().cols(), 16);
    EXPECT_EQ(conv.get_input_ring().get_write_pos(), 4);

    for (bool fast : {false, true})
    {
        conv.set_use_fast_kernels(fast);
        Eigen::MatrixXf x(1, 5);
        x << 1, 2, 3, 4, 5;
        conv.process(x, 5);
        // y[t] = x[t-4] + 10 x[t-2] + 100 x[t].
        Eigen::RowVectorXf expected(5);
        expected << 100, 200, 310, 420, 531;
        EXPECT_EQ(conv.get_output().leftCols(5), expected) << "fast " << fast;
        // Re-sizing forgets the history.
        conv.set_max_buffer_size(8);
        // Without the resize, the five frames of the previous call would sit in the look-back and
        // change the first outputs.
        conv.process(x, 5);
        EXPECT_EQ(conv.get_output().leftCols(5), expected) << "after resize, fast " << fast;
    }
}

TEST(ConvHistory, KernelSizeOneActsAsPointwiseAndNoBiasAddsNothing)
{
    const std::vector<float> weights = random_values(12, 7);
    // Kernel 1 has no look-back whatever the dilation (9 here), so the block must behave as a
    // pointwise conv. Without bias, both blocks read the same 12 values.
    DilatedConv dilated(4, 3, 1, false, 9, 1);
    PointwiseConv pointwise(4, 3, false, 1);
    auto a = weights.begin();
    auto b = weights.begin();
    dilated.set_weights(a);
    pointwise.set_weights(b);
    EXPECT_EQ(dilated.get_bias().size(), 0);
    dilated.set_max_buffer_size(32);
    pointwise.set_max_buffer_size(32);
    EXPECT_EQ(dilated.get_input_ring().get_max_lookback(), 0);
    const Eigen::MatrixXf x = random_signal(4, 32, 3);
    // Three rounds on the same input show that no state carries from one call to the next.
    for (int round = 0; round < 3; ++round)
    {
        dilated.process(x, 32);
        pointwise.process(x, 32);
        expect_close(dilated.get_output(), pointwise.get_output(),
                     "round " + std::to_string(round));
        // The pointwise block has no bias, so its output is the plain product W·x.
        expect_close(pointwise.get_output(), pointwise.get_weight() * x, "pointwise product");
    }
}

TEST(ConvStreaming, BlockCutsAreInvisibleAndKernelsMatchEigen)
{
    // The cuts include single frames, the full 64-frame maximum and odd sizes, cycled over 700
    // frames.
    const std::vector<int> cuts{1, 7, 64, 3, 33, 64, 2, 50, 17};
    const Eigen::MatrixXf::Index frames = 700;
    unsigned seed = 100;
    for (const ConvShape& shape : stream_shapes)
    {
        const Eigen::MatrixXf signal = random_signal(shape.in, static_cast<int>(frames), ++seed);
        // The reference uses the Eigen path one frame at a time. The seed was already incremented,
        // so the reference and both tested convs get identical weights.
        DilatedConv reference = make_dilated(shape, seed, false);
        const Eigen::MatrixXf frame_by_frame = run_in_blocks(reference, signal, {1}, 64);
        for (bool fast : {false, true})
        {
            DilatedConv conv = make_dilated(shape, seed, fast);
            const Eigen::MatrixXf cut = run_in_blocks(conv, signal, cuts, 64);
            expect_close(cut, frame_by_frame,
                         describe(shape) + (fast ? " fast kernel" : " eigen path"));
        }
    }
}

TEST(ConvStreaming, EveryInstructionSetAgreesWithEigen)
{
    // The body runs once per instruction set; isa is used only to label the failures.
    test_support::on_every_instruction_set(
        [&](const std::string& isa)
        {
            unsigned seed = 500;
            for (const ConvShape& shape : stream_shapes)
            {
                const Eigen::MatrixXf signal = random_signal(shape.in, 300, ++seed);
                DilatedConv fast = make_dilated(shape, seed, true);
                DilatedConv eigen = make_dilated(shape, seed, false);
                // The fast path is taken exactly when both channel counts have a kernel; 9->3 and
                // 10->10 fall back to Eigen.
                EXPECT_EQ(fast.uses_fast_kernel(), has_kernel(shape.in) && has_kernel(shape.out))
                    << describe(shape);
                expect_close(run_in_blocks(fast, signal, {45, 128, 3}, 128),
                             run_in_blocks(eigen, signal, {45, 128, 3}, 128),
                             std::string(isa) + " dilated " + describe(shape));

                PointwiseConv pw_fast(shape.in, shape.out, shape.bias, shape.groups);
                PointwiseConv pw_eigen(shape.in, shape.out, shape.bias, shape.groups);
                pw_eigen.set_use_fast_kernels(false);
                const std::vector<float> weights = random_values(pw_fast.weight_count(), seed);
                auto a = weights.begin();
                auto b = weights.begin();
                pw_fast.set_weights(a);
                pw_eigen.set_weights(b);
                pw_fast.set_max_buffer_size(300);
                pw_eigen.set_max_buffer_size(300);
                // Pointwise keeps no history, so each call reads the first n columns of the same
                // signal, and only those n output columns are compared.
                for (int n : {300, 37, 1})
                {
                    pw_fast.process(signal, n);
                    pw_eigen.process(signal, n);
                    expect_close(pw_fast.get_output().leftCols(n),
                                 pw_eigen.get_output().leftCols(n),
                                 std::string(isa) + " pointwise " + describe(shape));
                }
            }
        });
}

TEST(ConvStreaming, EveryKernelStaysInsideExactlySizedBuffers)
{
    // The kernels read whole vector tiles; with the history sized for exactly
    // one block and no look-back, a block's tail sits right at the end of
    // the allocation. A single output channel makes the widest tile.
    // Meaningful above all under AddressSanitizer, which flags any read past
    // the end; the comparison with Eigen checks that the surplus is dropped.
    test_support::on_every_instruction_set(
        [&](const std::string& isa)
        {
            unsigned seed = 900;
            // These are exactly the channel counts has_kernel accepts. For each count, the shapes
            // are depthwise with kernel 1, dense with kernel 2 and bias, and c->1 with kernel 3.
            for (int c : {1, 2, 3, 4, 5, 6, 7, 8, 12, 16})
            {
                const std::vector<ConvShape> shapes{
                    {c, c, 1, 1, c, false}, {c, c, 2, 1, 1, true}, {c, 1, 3, 1, 1, true}};
                for (const ConvShape& shape : shapes)
                    for (int n : {1, 5, 17, 33})
                    {
                        const std::string what =
                            std::string(isa) + " " + describe(shape) + " n" + std::to_string(n);
                        // The signal holds three blocks of n frames, and run_in_blocks sizes the
                        // history for exactly n.
                        const Eigen::MatrixXf signal = random_signal(shape.in, 3 * n, ++seed);
                        DilatedConv fast = make_dilated(shape, seed, true);
                        DilatedConv eigen = make_dilated(shape, seed, false);
                        // Both channel counts have kernels in every shape here, so the fast path
                        // must be chosen.
                        EXPECT_TRUE(fast.uses_fast_kernel()) << what;
                        expect_close(run_in_blocks(fast, signal, {n}, n),
                                     run_in_blocks(eigen, signal, {n}, n), "dilated " + what);

                        PointwiseConv pw_fast(shape.in, shape.out, shape.bias, shape.groups);
                        PointwiseConv pw_eigen(shape.in, shape.out, shape.bias, shape.groups);
                        pw_eigen.set_use_fast_kernels(false);
                        const std::vector<float> weights =
                            random_values(pw_fast.weight_count(), seed);
                        auto a = weights.begin();
                        auto b = weights.begin();
                        pw_fast.set_weights(a);
                        pw_eigen.set_weights(b);
                        pw_fast.set_max_buffer_size(n);
                        pw_eigen.set_max_buffer_size(n);
                        // One block of exactly n frames, matching the buffer size set just above.
                        const Eigen::MatrixXf block = signal.leftCols(n);
                        pw_fast.process(block, n);
                        pw_eigen.process(block, n);
                        expect_close(pw_fast.get_output(), pw_eigen.get_output(),
                                     "pointwise " + what);
                    }
            }
        });
}

TEST(ConvStreaming, PointwiseReadsStridedBlocksWithoutCopying)
{
    for (bool fast : {false, true})
    {
        PointwiseConv conv(3, 2, true, 1);
        conv.set_use_fast_kernels(fast);
        const std::vector<float> weights = random_values(conv.weight_count(), 11);
        auto cursor = weights.begin();
        conv.set_weights(cursor);
        conv.set_max_buffer_size(40);
        // Rows 2..4 of a 6-row matrix: column stride 6.
        const Eigen::MatrixXf big = random_signal(6, 40, 12);
        // The view is passed as it is, and the output must match the product computed from the
        // same view plus the bias per column.
        conv.process(big.middleRows(2, 3), 40);
        const Eigen::MatrixXf expected =
            (conv.get_weight() * big.middleRows(2, 3)).colwise() + conv.get_bias();
        expect_close(conv.get_output(), expected, fast ? "fast" : "eigen");
    }
}

TEST(ConvRealtime, ProcessAllocatesNothing)
{
    // The test is skipped where the counting hooks are off.
    if (!testing_support::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    for (const ConvShape& shape : stream_shapes)
        for (bool fast : {false, true})
        {
            DilatedConv dilated = make_dilated(shape, 3, fast);
            // The pointwise weights are never set; only allocations are checked here, not values.
            PointwiseConv pointwise(shape.in, shape.out, shape.bias, shape.groups);
            pointwise.set_use_fast_kernels(fast);
            dilated.set_max_buffer_size(512);
            pointwise.set_max_buffer_size(512);
            const Eigen::MatrixXf x = random_signal(shape.in, 512, 4);
            // Counting starts after both blocks are sized to 512, so only the process calls are
            // measured, over block sizes from 1 up to the full 512.
            testing_support::ScopedAllocationCounter counter;
            for (int n : {512, 1, 300, 512, 77})
            {
                dilated.process(x, n);
                pointwise.process(x, n);
            }
            EXPECT_EQ(counter.allocations(), 0u) << describe(shape) << " fast " << fast;
        }
}

TEST(ConvRealtime, CallsOutsideTheContractStayInsideTheirBuffers)
{
    DilatedConv conv(3, 3, 4, true, 2, 1);
    const Eigen::MatrixXf x = random_signal(3, 64, 5);
    // Kernel 4 at dilation 2. The block is fed before sizing, then with 64 frames into a 16-frame
    // size, then with 2 rows instead of 3. The output reads all zero after the oversized call and
    // after the wrong-row call.
    conv.process(x, 16); // before set_max_buffer_size
    conv.set_max_buffer_size(16);
    conv.process(x, 64); // more frames than sized for
    EXPECT_TRUE(conv.get_output().isZero());
    conv.process(random_signal(2, 16, 6), 16); // wrong row count
    EXPECT_TRUE(conv.get_output().isZero());

    PointwiseConv pointwise(3, 2, true, 1);
    pointwise.process(x, 8); // not sized
    pointwise.set_max_buffer_size(8);
    // For pointwise, after the unsized call and the call with 64 frames against a size of 8, the
    // output reads all zero.
    pointwise.process(x, 64);
    EXPECT_TRUE(pointwise.get_output().isZero());
}
