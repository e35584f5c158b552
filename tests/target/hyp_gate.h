// What the HYP call gate's test programs share with their assembly helpers
// (hyp_gate_helpers.S).
#pragma once

#include <cstdint>

extern "C" {

// The processor's registers around a call: r0-r12, sp, lr, CPSR and the
// SPSR of the mode the call is made in.
struct RegisterSnapshot {
  uint32_t r[13];
  uint32_t sp;
  uint32_t lr;
  uint32_t cpsr;
  uint32_t spsr;
};

// Loads r0-r12 and the condition flags from `in`, records all registers in
// `before`, branches-and-links to `routine` and records them again in
// `after` as the routine comes back. Uses no stack across the call.
void snapshot_call(const RegisterSnapshot* in, RegisterSnapshot* before,
                   RegisterSnapshot* after, void (*routine)());

// Where the routine under snapshot_call returns to (its lr).
void snapshot_return();

// The HYP registers the gate deals with, as seen from HYP mode.
struct HypState {
  uint32_t hvbar;
  uint32_t hcr;
  uint32_t hcptr;
  uint32_t hstr;
  uint32_t hsctlr;
  uint32_t hdcr;
  uint32_t sctlr;
  uint32_t vpidr;
  uint32_t vmpidr;
  uint32_t midr;
  uint32_t mpidr;
  uint32_t id_pfr1;
};

// What a hypercall-branch target saw when it was entered.
struct HypEntry {
  uint32_t r0;
  uint32_t r1;
  uint32_t cpsr;
  uint32_t pc_ahead;  // how far pc reads ahead: 8 in ARM state, 4 in Thumb
  HypState state;
};

// HYP mode only.
void hyp_read_state(HypState* state);
void hyp_write_state(const HypState* state);  // all but MIDR, MPIDR, ID_PFR1
uint32_t hyp_read_icc_hsre();                  // GIC system registers only
uint32_t hyp_read_ich_hcr();
void hyp_write_ich_hcr(uint32_t value);
// Returns in SVC mode, on the same stack.
void drop_to_svc();

uint32_t read_cpsr();
uint32_t read_sctlr();

// hvc #0 with r0 = code, r1 = argument, r2 = extra; returns r0.
uint32_t raw_hypercall(uint32_t code, uint32_t argument, uint32_t extra);
// hvc #0 and return, for snapshot_call (registers as loaded).
void raw_hvc();

// Hypercall-branch targets: record their entry in the HypEntry that r2
// points at, read the HYP state, and return to the caller of hvc with eret.
void hyp_probe();
void hyp_probe_thumb();

// A vector table whose Hyp Trap entry leads to hypercall_dispatch.
extern const uint32_t test_vectors[8];

// The gate (boot/hyp.S). Not callable from C++ except prepare_hyp_mode
// through snapshot_call; named here for their addresses.
void prepare_hyp_mode();
void hvc_load_vector_base();
void hvc_branch_in_hyp();
extern const uint32_t hyp_trap_vector_table[8];

// Reached through hvc_branch_in_hyp with the snapshot registers; ends the
// test in HYP mode (test program's own).
[[noreturn]] void finish_in_hyp(uint32_t r0, uint32_t r1, uint32_t cpsr);
void hyp_final();

// An undefined instruction.
void undefined_in_hyp();

[[noreturn]] void test_main();
}
