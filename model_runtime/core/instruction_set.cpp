#include "core/instruction_set.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace neural
{
namespace
{
InstructionSet best_instruction_set()
{
    for (const InstructionSet set : {InstructionSet::avx512, InstructionSet::avx2})
        if (instruction_set_available(set))
            return set;
    return InstructionSet::sse2;
}

// Chosen on first use; only tests and benchmarks change it afterwards.
std::atomic<InstructionSet>& chosen_set()
{
    static std::atomic<InstructionSet> set{best_instruction_set()};
    return set;
}
} // namespace

bool instruction_set_available(InstructionSet set)
{
    // Cheap; needed when this runs before libgcc's own start-up code.
    __builtin_cpu_init();
    // Every set's code is compiled with all the extensions named here, so a
    // CPU missing any one of them must not run it.
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    switch (set)
    {
    case InstructionSet::avx512:
        return avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    case InstructionSet::avx2:
        return avx2;
    case InstructionSet::sse2:
        break;
    }
    return true; // the x86-64 baseline
}

InstructionSet current_instruction_set()
{
    return chosen_set().load(std::memory_order_acquire);
}

const char* instruction_set_name(InstructionSet set)
{
    switch (set)
    {
    case InstructionSet::avx512:
        return "avx512";
    case InstructionSet::avx2:
        return "avx2";
    case InstructionSet::sse2:
        break;
    }
    return "sse2";
}

const char* active_instruction_set()
{
    return instruction_set_name(current_instruction_set());
}

bool select_instruction_set(const char* name)
{
    if (name == nullptr)
        return false;
    for (const InstructionSet set :
         {InstructionSet::sse2, InstructionSet::avx2, InstructionSet::avx512})
        if (std::strcmp(name, instruction_set_name(set)) == 0)
        {
            if (!instruction_set_available(set))
                return false;
            chosen_set().store(set, std::memory_order_release);
            return true;
        }
    return false;
}

} // namespace neural
