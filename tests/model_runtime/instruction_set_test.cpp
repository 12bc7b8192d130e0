// Forcing an instruction set must reach every kernel family: the results of
// the sets agree by design, so a family that ignored the choice (an AVX-512
// machine running the SSE2 loops) would pass every numerical test. These
// checks compare the code the real blocks and models run with each set's own
// tables.
#include "core/activation_loops.h"
#include "core/dilated_conv.h"
#include "core/instruction_set.h"
#include "core/kernels/kernel_table.h"
#include "core/pointwise_conv.h"
#include "loader/model_file.h"
#include "lstm/lstm.h"
#include "lstm/lstm_kernels.h"
#include "wavenet/fused_layer_stack.h"
#include "wavenet/wavenet.h"

#include "InstructionSets.h"
#include "linear_lstm_convnet_support.h"
#include "wavenet_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using neural::InstructionSet;
using ConvTable = neural::kernels::KernelTable;
using LSTMTable = neural::lstm::kernels::LSTMKernels;
using ActivationTable = neural::activations::loops::ActivationLoops;

// One instruction set and the tables each family compiled for it.
struct SetCode
{
    const char* name;
    InstructionSet set;
    const ConvTable& (&conv)();
    const LSTMTable& (&lstm)();
    const ActivationTable& (&activations)();
};

const SetCode kSets[] = {
    {"sse2", InstructionSet::sse2, neural::kernels::sse2_kernels,
     neural::lstm::kernels::sse2_kernels, neural::activations::loops::sse2_loops},
    {"avx2", InstructionSet::avx2, neural::kernels::avx2_kernels,
     neural::lstm::kernels::avx2_kernels, neural::activations::loops::avx2_loops},
    {"avx512", InstructionSet::avx512, neural::kernels::avx512_kernels,
     neural::lstm::kernels::avx512_kernels, neural::activations::loops::avx512_loops},
};

struct ConvShape
{
    int in, out;
    bool depthwise;
};
// The profiles' three channels, the widest counts, and a depthwise block.
const ConvShape kConvShapes[] = {{3, 3, false}, {16, 8, false}, {1, 12, false}, {4, 4, true}};

int slot(int channels)
{
    return neural::kernels::kernel_slot(channels);
}

neural::kernels::DilatedKernel dilated_entry(const ConvTable& table, const ConvShape& shape)
{
    return shape.depthwise ? table.dilated_depthwise[slot(shape.in)]
                           : table.dilated[slot(shape.in)][slot(shape.out)];
}

neural::kernels::PointwiseKernel pointwise_entry(const ConvTable& table, const ConvShape& shape)
{
    return shape.depthwise ? table.pointwise_depthwise[slot(shape.in)]
                           : table.pointwise[slot(shape.in)][slot(shape.out)];
}

// Blocks pick their kernels when they are shaped.
void expect_conv_blocks_run(const ConvTable& table)
{
    for (const ConvShape& shape : kConvShapes)
    {
        SCOPED_TRACE(std::to_string(shape.in) + " -> " + std::to_string(shape.out));
        const int groups = shape.depthwise ? shape.in : 1;
        const neural::DilatedConv dilated(shape.in, shape.out, 3, true, 2, groups);
        EXPECT_EQ(dilated.kernel_in_use(), dilated_entry(table, shape));
        EXPECT_EQ(dilated.deinterleave_in_use(), table.deinterleave[slot(shape.in)]);
        const neural::PointwiseConv pointwise(shape.in, shape.out, true, groups);
        EXPECT_EQ(pointwise.kernel_in_use(), pointwise_entry(table, shape));
    }
}

// An LSTM model file through the real loader: the model and every layer
// keep the kernels of the set chosen when they were built.
void expect_lstm_model_runs(const LSTMTable& table)
{
    const auto fixture =
        model_test::load_json(std::string(QB_FIXTURE_DIR) + "/lstm/exact_2x8.json");
    const auto model = neural::create_dsp(fixture, false);
    const auto& lstm = dynamic_cast<const neural::lstm::LSTM&>(*model);
    EXPECT_EQ(&lstm.kernels_in_use(), &table);
    ASSERT_EQ(lstm.get_layers().size(), 2u);
    for (const auto& layer : lstm.get_layers())
        EXPECT_EQ(&layer.kernels_in_use(), &table);
}

// The profile architecture runs its layers in the fused stack, which keeps
// the set it was built with.
void expect_fused_wavenet_runs(InstructionSet set)
{
    const auto model = neural::create_dsp(wavenet_test::fixture_model("profile"), false);
    auto& array = dynamic_cast<neural::wavenet::WaveNet&>(*model).get_layer_arrays()[0];
    ASSERT_TRUE(array.uses_fused_kernel());
    const auto& stack = *array.get_fused_kernel();
    EXPECT_EQ(stack.instruction_set(), set);
    EXPECT_EQ(stack.runner_in_use(), neural::wavenet::FusedLayerStack::runner_for(set));
}
} // namespace

// Without distinct code per set, comparing what runs with a set's table
// would prove nothing.
TEST(InstructionSet, EverySetHasItsOwnCode)
{
    for (const SetCode& a : kSets)
        for (const SetCode& b : kSets)
        {
            if (&a == &b)
                continue;
            SCOPED_TRACE(std::string(a.name) + " vs " + b.name);
            for (const ConvShape& shape : kConvShapes)
            {
                EXPECT_NE(dilated_entry(a.conv(), shape), dilated_entry(b.conv(), shape));
                EXPECT_NE(pointwise_entry(a.conv(), shape), pointwise_entry(b.conv(), shape));
            }
            EXPECT_NE(a.lstm().step_exact, b.lstm().step_exact);
            EXPECT_NE(a.activations().leaky_relu, b.activations().leaky_relu);
            EXPECT_NE(neural::wavenet::FusedLayerStack::runner_for(a.set),
                      neural::wavenet::FusedLayerStack::runner_for(b.set));
        }
}

TEST(InstructionSet, ForcingASetReachesEveryKernelFamily)
{
    const test_support::InstructionSetGuard guard;
    int forced = 0;
    for (const SetCode& code : kSets)
    {
        SCOPED_TRACE(code.name);
        if (!neural::select_instruction_set(code.name))
        {
            EXPECT_FALSE(neural::instruction_set_available(code.set));
            continue;
        }
        ++forced;
        EXPECT_EQ(neural::current_instruction_set(), code.set);
        EXPECT_STREQ(neural::active_instruction_set(), code.name);

        expect_conv_blocks_run(code.conv());
        expect_lstm_model_runs(code.lstm());
        expect_fused_wavenet_runs(code.set);
        // The activations look their loops up on every call.
        EXPECT_EQ(&neural::activations::loops::current(), &code.activations());
    }
    EXPECT_GE(forced, 1);
}

// The plug-in runs the best set the CPU has unless something forces another.
TEST(InstructionSet, StartsOnTheBestSetTheCpuHas)
{
    InstructionSet best = InstructionSet::sse2;
    for (const InstructionSet set : {InstructionSet::avx2, InstructionSet::avx512})
        if (neural::instruction_set_available(set))
            best = set;
    EXPECT_EQ(neural::current_instruction_set(), best);
}

TEST(InstructionSet, UnknownNamesChangeNothing)
{
    const test_support::InstructionSetGuard guard;
    ASSERT_TRUE(neural::select_instruction_set("sse2"));
    for (const char* name : {"", "avx", "AVX2", "sse2 ", "avx512f", "neon"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(neural::select_instruction_set(name));
    }
    EXPECT_FALSE(neural::select_instruction_set(nullptr));
    EXPECT_EQ(neural::current_instruction_set(), InstructionSet::sse2);
}
