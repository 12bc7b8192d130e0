#pragma once

#include <cstdint>

// Everything a model file may ask for, bounded in one place.
//
// Model files come from strangers: each size below multiplies into memory,
// time or stack depth, and a file of a few kilobytes could otherwise ask for
// gigabytes or hours. Every bound sits orders of magnitude above what real
// guitar models use, so that only damaged or hostile files meet it; each is
// checked before anything is built from the value it bounds.
namespace neural::limits
{
// Models nested inside models below the one a file describes: container
// submodels and WaveNet condition models in any mix, counted along every
// path. Real files nest two or three deep (a container of slimmable
// WaveNets with a condition model). Each level keeps a copy of the
// configuration below it and recurses once more while building, so memory
// grows with depth times file size; 16 keeps that small.
constexpr int kMaxModelNesting = 16;

// Arrays and objects nested in a model file's JSON. A model nested 16 deep
// sits about 70 levels down (4 per container level, 2 per condition model,
// plus the layer settings). Copying and comparing JSON values recurses once
// per level, so a deeper document would exhaust the stack instead of being
// refused.
constexpr int kMaxJsonDepth = 256;

// Input and output channels of a model: a stereo or multi-microphone model
// has a handful. Per-channel histories are sized from them before any
// weight is read.
constexpr int kMaxModelChannels = 1024;

// Rows of an internal layer (WaveNet channels, bottleneck and head sizes,
// ConvNet channels, LSTM input and hidden sizes). Real models use 4 to 64;
// the sizes of the matrices grow with the square of this count.
constexpr int kMaxLayerChannels = 1 << 14;

// Layers in one stack: the dilations of a WaveNet layer array or of a
// ConvNet. Real stacks have 10 to 30 layers; per-layer settings are expanded
// into lists of this length while the file is read.
constexpr int kMaxStackLayers = 1 << 12;

// Layer arrays of a WaveNet; real models chain one to three.
constexpr int kMaxLayerArrays = 1 << 10;

// Taps of one convolution kernel; real kernels have 2 to 6.
constexpr int kMaxKernelSize = 1 << 12;

// PReLU slopes of one layer stack, summed over its layers (each layer keeps
// its own copy of its list). A real stack of 20 layers with one slope per
// channel holds about a thousand.
constexpr int kMaxActivationParameters = 1 << 20;

// Recurrent layers of an LSTM. Every layer runs once per sample, one after
// the other, even with a hidden size of 0; real models have 1 to 3.
constexpr int kMaxRecurrentLayers = 256;

// Frames of past input a model reads (its receptive field, which is also
// its pre-warm length), summed over every condition model in a chain:
// 1 << 20 frames is about 22 seconds at 48 kHz, while real amplifier and
// pedal models look back a few thousand frames. Pre-warming runs this many
// frames through the whole model.
constexpr int kMaxReceptiveField = 1 << 20;

// Frames per block assumed when a model's memory is planned. Hosts rarely
// run longer blocks; a model prepared for longer ones grows with them.
constexpr int kPlanningBlockFrames = 4096;

// Memory one model file may plan for its models (weights, histories and
// working matrices for blocks of kPlanningBlockFrames, summed over every
// nested model, since a container keeps all of its submodels). Each bundled
// profile plans about 11 MiB and a large WaveNet (16 channels, 20 layers)
// about 50 MiB; the budget leaves ten times that, yet stays well inside an
// ordinary machine's memory when two pedals each load a model.
constexpr std::int64_t kPlannedMemoryBudgetBytes = std::int64_t{512} << 20;
} // namespace neural::limits
