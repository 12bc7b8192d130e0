#pragma once

#include "RingDelay.h"

// Delays a pedal's dry signal by the latency of its resampling model so that
// the dry/wet mix lines up.
using DryDelayLine = RingDelay<double, 4096>;
