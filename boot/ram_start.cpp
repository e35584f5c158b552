#include "boot/ram_start.h"

extern "C" std::uint32_t ram_start_from_tree(std::uint32_t estimate, const void*)
{
    return estimate;
}
