// An exception other than the Hyp Trap, taken to HYP mode while the gate's
// vectors are installed, must stop at its own vector: HANG_OFFSET 0x08 for
// the hvc of hvc_load_vector_base executed in HYP mode, 0x04 for an
// undefined instruction. The program names the address where the processor
// must spin; tests/qemu/hyp_hang_check.py reads the pc from QEMU's monitor.
#include <cstdint>

#include "image/layout.h"
#include "tests/support/semihosting.h"
#include "tests/target/hyp_gate.h"

namespace {


}  // namespace

extern "C" void test_main() {
  if ((read_cpsr() & MODE_MASK) != MODE_HYP) {
    semihost_write0("FAIL: not entered in HYP mode\n");
    semihost_exit(1);
  }
  RegisterSnapshot in{};
  RegisterSnapshot before{};
  RegisterSnapshot after{};
  snapshot_call(&in, &before, &after, prepare_hyp_mode);
  semihost_write0("spinning at ");
  semihost_write_hex(reinterpret_cast<uint32_t>(hyp_trap_vector_table) + HANG_OFFSET);
  semihost_write0("\n");
#if HANG_OFFSET == 0x08
  reinterpret_cast<void (*)(const void*)>(hvc_load_vector_base)(test_vectors);
#else
  undefined_in_hyp();
#endif
  semihost_write0("FAIL: came back\n");
  semihost_exit(1);
}
