// The processor registers that the stub reads, behind one small interface:
// the image reads the real ones (uefi/cpu.cpp), the host tests stand in for
// the processor with values of their choosing.
#pragma once

#include <cstdint>

std::uint32_t cpu_read_cpsr();
std::uint32_t cpu_read_sctlr();
// Readable in HYP mode only.
std::uint32_t cpu_read_hsctlr();
std::uint32_t cpu_read_id_mmfr0();
