#pragma once

// Runs a check once per instruction set the CPU has, for the tests of the
// per-instruction-set kernels.
#include "core/instruction_set.h"

#include <gtest/gtest.h>

#include <string>

namespace test_support
{
// Restores the instruction set chosen at start-up, also when a check fails
// half-way.
class InstructionSetGuard
{
public:
    InstructionSetGuard() : saved(neural::current_instruction_set()) {}
    ~InstructionSetGuard() { neural::select_instruction_set(neural::instruction_set_name(saved)); }
    InstructionSetGuard(const InstructionSetGuard&) = delete;
    InstructionSetGuard& operator=(const InstructionSetGuard&) = delete;

private:
    const neural::InstructionSet saved;
};

// Calls `check(isa)` with each instruction set this CPU has forced; models and
// blocks pick their kernels when they are built, so `check` builds its own.
template <typename Check> void on_every_instruction_set(Check check)
{
    const InstructionSetGuard guard;
    int tried = 0;
    for (const char* isa : {"sse2", "avx2", "avx512"})
    {
        if (!neural::select_instruction_set(isa))
            continue;
        ++tried;
        SCOPED_TRACE(isa);
        check(std::string(isa));
    }
    EXPECT_GE(tried, 1);
}
} // namespace test_support
