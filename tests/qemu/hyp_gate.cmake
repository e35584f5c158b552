# The HYP call gate's target programs (tests/target/hyp.cmake) under QEMU.
foreach(scenario
    virt virt-gicv3 virt-cortex-a7 no-virtualization
    hang-hvc-in-hyp hang-undefined-in-hyp)
  drovi_qemu_test(hyp-gate-${scenario} TIMEOUT 60
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/hyp_gate_test.py
            ${DROVI_TARGET_DIR}/tests/target ${scenario})
endforeach()
