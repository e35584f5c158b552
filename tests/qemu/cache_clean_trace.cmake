# The clean of the unpacked kernel before the caches go off, as QEMU's
# execution trace shows it (tests/qemu/cache_clean_trace_test.py).
foreach(scenario virt virt-hyp chain-deferred-moved)
  drovi_qemu_test(cache-clean-trace-${scenario} TIMEOUT 120
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/cache_clean_trace_test.py
            ${DROVI_IMAGES_DIR} ${scenario})
endforeach()
