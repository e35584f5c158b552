# The simulated firmware. The host configuration builds it as drovi_simfw
# (-m32, the stub's layout) for any host test to link; the fuzz targets
# build an instrumented copy from DROVI_SIMFW_SOURCES.
set(DROVI_SIMFW_SOURCES
  ${CMAKE_SOURCE_DIR}/tests/simfw/simfw.cpp
  ${CMAKE_SOURCE_DIR}/tests/simfw/file_system.cpp
  ${CMAKE_SOURCE_DIR}/tests/simfw/gop.cpp
  ${CMAKE_SOURCE_DIR}/tests/simfw/rng.cpp
  ${CMAKE_SOURCE_DIR}/tests/simfw/pci_io.cpp
  ${CMAKE_SOURCE_DIR}/tests/simfw/tcg2.cpp
  ${CMAKE_SOURCE_DIR}/tests/simfw/simfw_events.cpp
  ${CMAKE_SOURCE_DIR}/tests/simfw/simfw_memory.cpp
  ${CMAKE_SOURCE_DIR}/tests/simfw/simfw_protocols.cpp
  ${CMAKE_SOURCE_DIR}/tests/simfw/simfw_runtime.cpp)
if(DROVI_HOST AND NOT TARGET drovi_simfw)
  add_library(drovi_simfw STATIC ${DROVI_SIMFW_SOURCES})
endif()
