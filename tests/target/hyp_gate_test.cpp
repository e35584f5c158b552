// The HYP call gate under QEMU (-M virt,virtualization=on -cpu cortex-a15):
// prepare_hyp_mode in HYP and in SVC mode, then the hypercalls from SVC
// mode, ending in HYP mode through hvc_branch_in_hyp. Entered in SVC mode
// (no virtualization), it checks only that prepare_hyp_mode does nothing.
// Reports through semihosting; exits 0 when every check held.
#include <cstdint>

#include "boot/hyp.h"
#include "image/layout.h"
#include "tests/support/semihosting.h"
#include "tests/target/hyp_gate.h"

namespace {

constexpr uint32_t kFlags = 0xf0000000;  // N, Z, C, V

constexpr uint32_t kCp15ben = 1u << 5;
constexpr uint32_t kItd = 1u << 7;
constexpr uint32_t kSed = 1u << 8;
constexpr uint32_t kWxn = 1u << 19;
constexpr uint32_t kUwxn = 1u << 20;
constexpr uint32_t kHpmn = 0x1f;

int failures = 0;
int section_failures = 0;

uint32_t address(const void* p) { return reinterpret_cast<uint32_t>(p); }
uint32_t address(void (*f)()) { return reinterpret_cast<uint32_t>(f); }
uint32_t mode(uint32_t psr) { return psr & MODE_MASK; }


void fail(const char* what) {
  ++failures;
  ++section_failures;
  semihost_write0("  FAIL ");
  semihost_write0(what);
}

void check(bool ok, const char* what) {
  if (!ok) {
    fail(what);
    semihost_write0("\n");
  }
}

void check_equal(uint32_t got, uint32_t want, const char* what) {
  if (got != want) {
    fail(what);
    semihost_write0(": ");
    semihost_write_hex(got);
    semihost_write0(", expected ");
    semihost_write_hex(want);
    semihost_write0("\n");
  }
}

void section(const char* name) {
  section_failures = 0;
  semihost_write0(name);
  semihost_write0("\n");
}

void section_done() { semihost_write0(section_failures == 0 ? "  ok\n" : "  failed\n"); }

constexpr const char* kRegisterNames[13] = {"r0", "r1", "r2", "r3", "r4",  "r5", "r6",
                                            "r7", "r8", "r9", "r10", "r11", "r12"};

// r0-r12 set to patterns nothing computes by chance, the flags to `flags`.
RegisterSnapshot pattern(uint32_t r0, uint32_t r1, uint32_t flags) {
  RegisterSnapshot in{};
  for (uint32_t i = 0; i < 13; ++i) {
    in.r[i] = 0xa5000000u | (i * 0x00010203u) | 0x10u;
  }
  in.r[0] = r0;
  in.r[1] = r1;
  in.cpsr = flags;
  return in;
}

// Everything but the registers in `may_change` (bit n: rn) and, when
// `flags_may_change`, the condition flags came back as they went in.
void check_kept(const RegisterSnapshot& before, const RegisterSnapshot& after, uint32_t may_change,
                bool flags_may_change) {
  for (uint32_t i = 0; i < 13; ++i) {
    if ((may_change & (1u << i)) == 0) check_equal(after.r[i], before.r[i], kRegisterNames[i]);
  }
  check_equal(after.sp, before.sp, "sp");
  check_equal(after.lr, before.lr, "lr");
  const uint32_t psr_mask = flags_may_change ? ~kFlags : ~0u;
  check_equal(after.cpsr & psr_mask, before.cpsr & psr_mask, "CPSR");
  check_equal(after.spsr, before.spsr, "SPSR of the calling mode");
}

void check_state_equal(const HypState& got, const HypState& want) {
  check_equal(got.hvbar, want.hvbar, "HVBAR");
  check_equal(got.hcr, want.hcr, "HCR");
  check_equal(got.hcptr, want.hcptr, "HCPTR");
  check_equal(got.hstr, want.hstr, "HSTR");
  check_equal(got.hsctlr, want.hsctlr, "HSCTLR");
  check_equal(got.hdcr, want.hdcr, "HDCR");
  check_equal(got.sctlr, want.sctlr, "SCTLR");
  check_equal(got.vpidr, want.vpidr, "VPIDR");
  check_equal(got.vmpidr, want.vmpidr, "VMPIDR");
}

// The HYP state as a HYPCALL_BRANCH probe sees it from SVC mode; checks
// that the probe ran in HYP mode with r0 = 1, r1 = target, and came back.
HypState hyp_state_from_svc() {
  HypEntry entry{};
  raw_hypercall(HYPCALL_BRANCH, address(hyp_probe), address(&entry));
  check_equal(mode(entry.cpsr), MODE_HYP, "probe's mode");
  check_equal(entry.r0, HYPCALL_BRANCH, "probe's r0");
  check_equal(entry.r1, address(hyp_probe), "probe's r1");
  check_equal(mode(read_cpsr()), MODE_SVC, "mode after the probe");
  return entry.state;
}

RegisterSnapshot call_observed(void (*routine)(), const RegisterSnapshot& in, RegisterSnapshot* after) {
  RegisterSnapshot before{};
  snapshot_call(&in, &before, after, routine);
  return before;
}

// prepare_hyp_mode in HYP mode, from a state in which every control it
// sets up has been disturbed.
void test_prepare_in_hyp() {
  section("prepare_hyp_mode in HYP mode");
  HypState dirty{};
  hyp_read_state(&dirty);
  dirty.hvbar = address(test_vectors);
  dirty.hcr = (1u << 3) | (1u << 4) | (1u << 5) | (1u << 13) | (1u << 14) | (1u << 19);
  dirty.hcptr = (1u << 10) | (1u << 11) | (1u << 20);
  dirty.hstr = (1u << 0) | (1u << 15);
  dirty.hsctlr = (1u << 2) | (1u << 12);
  dirty.hdcr = 6 | 0xfe0;  // HPMN 6 and the trap and enable bits above it
  dirty.sctlr = (dirty.sctlr & ~kCp15ben) | kItd | kSed | kWxn | kUwxn;
  dirty.vpidr = 0x12345678;
  dirty.vmpidr = 0x80000f0f;
  hyp_write_state(&dirty);
  const bool gic_sysregs = (dirty.id_pfr1 >> 28) != 0;
  if (gic_sysregs) hyp_write_ich_hcr(1);

  HypState before{};
  hyp_read_state(&before);
  // The disturbance must have taken, or the checks below prove nothing.
  check_equal(before.hvbar, address(test_vectors), "HVBAR before");
  check(before.hcr != 0 && before.hcptr != 0 && before.hstr != 0 && before.hsctlr != 0,
        "HCR, HCPTR, HSTR, HSCTLR set before");
  check_equal(before.hdcr & kHpmn, 6, "HDCR.HPMN before");
  check(before.hdcr != (before.hdcr & kHpmn), "HDCR bits above HPMN set before");
  check_equal(before.sctlr & (kCp15ben | kItd | kSed | kWxn | kUwxn), kItd | kSed | kWxn | kUwxn,
              "SCTLR bits before");
  check(before.vpidr != before.midr && before.vmpidr != before.mpidr, "VPIDR, VMPIDR differ before");
  if (gic_sysregs) check_equal(hyp_read_ich_hcr(), 1, "ICH_HCR before");

  RegisterSnapshot after_regs{};
  const RegisterSnapshot before_regs =
      call_observed(prepare_hyp_mode, pattern(0x11111111, 0x22222222, 0x50000000), &after_regs);
  check_kept(before_regs, after_regs, (1u << 4) | (1u << 7), true);

  HypState after{};
  hyp_read_state(&after);
  check_equal(after.hvbar, address(hyp_trap_vector_table), "HVBAR");
  check_equal(after.hcr, 0, "HCR");
  check_equal(after.hcptr, 0, "HCPTR");
  check_equal(after.hstr, 0, "HSTR");
  check_equal(after.hsctlr, 0, "HSCTLR");
  check_equal(after.hdcr, before.hdcr & kHpmn, "HDCR");
  check_equal(after.sctlr, (before.sctlr | kCp15ben) & ~(kItd | kSed | kWxn | kUwxn), "SCTLR");
  check_equal(after.vpidr, after.midr, "VPIDR");
  check_equal(after.vmpidr, after.mpidr, "VMPIDR");
  if (gic_sysregs) {
    semihost_write0("  (GIC system registers present)\n");
    check_equal(hyp_read_icc_hsre() & 0x9, 0x9, "ICC_HSRE SRE and Enable");
    check_equal(hyp_read_ich_hcr(), 0, "ICH_HCR");
  }
  section_done();
}

// In SVC mode prepare_hyp_mode must leave every register but r4, r7 and
// the flags and every system register alone, the gate's HVBAR included.
void test_prepare_in_svc() {
  section("prepare_hyp_mode in SVC mode, gate installed");
  const HypState before = hyp_state_from_svc();
  RegisterSnapshot after_regs{};
  const RegisterSnapshot before_regs =
      call_observed(prepare_hyp_mode, pattern(0x33333333, 0x44444444, 0xa0000000), &after_regs);
  check_kept(before_regs, after_regs, (1u << 4) | (1u << 7), true);
  check_state_equal(hyp_state_from_svc(), before);
  section_done();
}

// Raw hypercalls from SVC mode: result in r0, every other register (the
// flags and SPSR_svc included) as it was, HVBAR as the code says.
void test_hypercalls() {
  struct Case {
    const char* name;
    uint32_t code;
    bool loads;  // HVBAR := argument
    uint32_t result;
  };
  static constexpr Case kCases[] = {
      {"hypercall 0 (HYPCALL_LOAD_VBAR)", HYPCALL_LOAD_VBAR, true, 0},
      {"hypercall 2, refused", 2, false, HYPCALL_REFUSED},
      {"hypercall 3, refused", 3, false, HYPCALL_REFUSED},
      {"hypercall 0xffffffff, refused", 0xffffffff, false, HYPCALL_REFUSED},
  };
  static constexpr uint32_t kFlagPatterns[] = {0x00000000, 0xf0000000};
  // Alternate between the two tables so that each load is visible.
  const uint32_t tables[2] = {address(test_vectors), address(hyp_trap_vector_table)};
  uint32_t n = 0;
  for (const Case& c : kCases) {
    for (uint32_t flags : kFlagPatterns) {
      section(c.name);
      const uint32_t hvbar = hyp_state_from_svc().hvbar;
      const uint32_t target = tables[n++ % 2];
      RegisterSnapshot after{};
      const RegisterSnapshot before = call_observed(raw_hvc, pattern(c.code, target, flags), &after);
      check_equal(after.r[0], c.result, "r0");
      check_kept(before, after, 1u << 0, false);
      check_equal(hyp_state_from_svc().hvbar, c.loads ? target : hvbar, "HVBAR");
      section_done();
    }
  }
}

void test_hvc_load_vector_base() {
  const uint32_t tables[] = {address(test_vectors), address(hyp_trap_vector_table)};
  for (uint32_t table : tables) {
    section("hvc_load_vector_base");
    RegisterSnapshot after{};
    const RegisterSnapshot before =
        call_observed(hvc_load_vector_base, pattern(table, 0x55555555, 0x90000000), &after);
    check_equal(after.r[0], 0, "r0");
    check_kept(before, after, (1u << 0) | (1u << 1), false);
    check_equal(hyp_state_from_svc().hvbar, table, "HVBAR");
    section_done();
  }
}

// HYPCALL_BRANCH to an ARM and to a Thumb target: each runs in HYP mode in
// its own state with r0 = 1 and r1 = the target.
void test_branch_targets() {
  struct Case {
    const char* name;
    uint32_t target;
    uint32_t pc_ahead;
  };
  const Case cases[] = {
      {"hypercall 1 (HYPCALL_BRANCH) to ARM code", address(hyp_probe), 8},
      {"hypercall 1 (HYPCALL_BRANCH) to Thumb code", address(hyp_probe_thumb), 4},
  };
  for (const Case& c : cases) {
    section(c.name);
    HypEntry entry{};
    raw_hypercall(HYPCALL_BRANCH, c.target, address(&entry));
    check_equal(mode(entry.cpsr), MODE_HYP, "target's mode");
    check_equal(entry.pc_ahead, c.pc_ahead, "target's state (pc read-ahead)");
    check_equal(entry.r0, HYPCALL_BRANCH, "target's r0");
    check_equal(entry.r1, c.target, "target's r1");
    check_equal(mode(read_cpsr()), MODE_SVC, "mode after the target's eret");
    section_done();
  }
}

[[noreturn]] void hyp_entry_tests() {
  test_prepare_in_hyp();

  // Drop to SVC with the gate installed and HYP registers that SVC code
  // can live with but prepare_hyp_mode would change.
  HypState marker{};
  hyp_read_state(&marker);
  marker.hcr = 1u << 14;  // TWE
  marker.hcptr = 1u << 20;  // TTA
  marker.hstr = 1u << 15;  // T15
  marker.hsctlr = 1u << 12;  // I
  marker.hdcr = 6 | (1u << 7);  // HPME
  marker.sctlr |= kItd;
  marker.vpidr = 0x410fc0ff;
  marker.vmpidr = 0x80000101;
  hyp_write_state(&marker);
  drop_to_svc();
  section("drop to SVC");
  check_equal(mode(read_cpsr()), MODE_SVC, "mode");
  check_state_equal(hyp_state_from_svc(), marker);
  section_done();

  test_prepare_in_svc();
  test_hypercalls();
  test_hvc_load_vector_base();
  test_branch_targets();

  section("hvc_branch_in_hyp");
  reinterpret_cast<void (*)(void (*)())>(hvc_branch_in_hyp)(hyp_final);
  __builtin_unreachable();
}

void svc_entry_tests() {
  section("prepare_hyp_mode in SVC mode, no virtualization");
  const uint32_t sctlr = read_sctlr();
  RegisterSnapshot after{};
  const RegisterSnapshot before =
      call_observed(prepare_hyp_mode, pattern(0x66666666, 0x77777777, 0x30000000), &after);
  check_kept(before, after, (1u << 4) | (1u << 7), true);
  check_equal(read_sctlr(), sctlr, "SCTLR");
  section_done();
}

[[noreturn]] void finish() {
  semihost_write0(failures == 0 ? "all checks passed\n" : "some checks FAILED\n");
  semihost_exit(failures == 0 ? 0 : 1);
}

}  // namespace

extern "C" void finish_in_hyp(uint32_t r0, uint32_t r1, uint32_t cpsr) {
  check_equal(mode(cpsr), MODE_HYP, "mode at the target");
  check_equal(r0, HYPCALL_BRANCH, "r0 at the target");
  check_equal(r1, address(hyp_final), "r1 at the target");
  section_done();
  finish();
}

extern "C" void test_main() {
  const uint32_t entry_mode = mode(read_cpsr());
  semihost_write0("entered in mode ");
  semihost_write_hex(entry_mode);
  semihost_write0("\n");
  if (entry_mode == MODE_HYP) {
    hyp_entry_tests();
  } else {
    check_equal(entry_mode, MODE_SVC, "entry mode");
    svc_entry_tests();
    finish();
  }
}
