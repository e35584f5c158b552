# The look at what the UEFI road handed over, run as the test kernel's last
# act by wrapping its exit (after kernel.cmake, which defines the target).
target_sources(test_kernel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/uefi_handover.cpp)
target_link_options(test_kernel PRIVATE -Wl,--wrap=semihost_exit)
