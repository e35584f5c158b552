# The cache routines' target programs (tests/target/cache.cmake) under QEMU:
# the low one on versatilepb with every A- and R-profile processor QEMU
# offers (the board takes any of them), the high one on virt with RAM up to
# 4 GiB. Each program checks itself and ends through semihosting with its
# verdict as the exit status.
set(cache_test_dir ${DROVI_TARGET_DIR}/tests/target)

foreach(cpu
    arm926 arm946 arm1026 arm1136 arm1136-r2 arm1176 arm11mpcore
    cortex-a7 cortex-a8 cortex-a9 cortex-a15 cortex-r5 max
    pxa250 pxa255 pxa260 pxa261 pxa262
    pxa270-a0 pxa270-a1 pxa270-b0 pxa270-b1 pxa270-c0 pxa270-c5
    sa1100 sa1110 ti925t)
  drovi_qemu_test(cache-routines-versatilepb-${cpu} TIMEOUT 60
    COMMAND ${QEMU_ARM} -M versatilepb -cpu ${cpu} -m 256M -nographic -monitor none
            -semihosting -no-reboot -kernel ${cache_test_dir}/cache_test_low.elf)
endforeach()

foreach(cpu cortex-a15 cortex-a7)
  drovi_qemu_test(cache-routines-virt-${cpu} TIMEOUT 60
    COMMAND ${QEMU_ARM} -M virt -cpu ${cpu} -m 3G -nographic -monitor none
            -semihosting -no-reboot -kernel ${cache_test_dir}/cache_test_high.elf)
endforeach()
