# A division by zero ends in the image's halt with the trap's message
# (tests/target/division_trap.cmake builds the program).
drovi_qemu_test(division-by-zero-trap TIMEOUT 60
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/division_trap_test.py
          ${DROVI_TARGET_DIR}/tests/target/division_trap_test.elf)
