# The work-area allocator and the XZ wrapper, against a scripted decoder.
add_executable(unpack_test ${CMAKE_CURRENT_LIST_DIR}/unpack_test.cpp
  ${CMAKE_SOURCE_DIR}/unpack/work_area.cpp ${CMAKE_SOURCE_DIR}/unpack/expand_xz.cpp)
target_link_libraries(unpack_test PRIVATE drovi_gtest)
gtest_discover_tests(unpack_test)
