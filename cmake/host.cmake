# Host tests: 32-bit, so that they run the image's ILP32 data model.
add_compile_options(-m32 -g -O1 -Wall -Wextra)
add_link_options(-m32)

enable_testing()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(QEMU_ARM qemu-system-arm REQUIRED)
find_program(DTC dtc REQUIRED)
find_program(XZ xz REQUIRED)

include(ExternalProject)
# The image's code, cross-built.
ExternalProject_Add(target_build
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/target
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake
             -DCMAKE_BUILD_TYPE=Release -DDROVI_WERROR=${DROVI_WERROR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/target/image-code.o ${CMAKE_BINARY_DIR}/target/image.ld
                   ${CMAKE_BINARY_DIR}/target/test-kernel.bin ${CMAKE_BINARY_DIR}/target/chainload.bin)
set(DROVI_TARGET_DIR ${CMAKE_BINARY_DIR}/target)

# Fuzz targets and benchmarks, 64-bit with clang-14.
ExternalProject_Add(native_build
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/native
  CMAKE_ARGS -DDROVI_MODE=native
             -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
             -DCMAKE_BUILD_TYPE=Release -DDROVI_WERROR=${DROVI_WERROR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)
set(DROVI_NATIVE_DIR ${CMAKE_BINARY_DIR}/native)

# A host test binary that links the reference libraries (liblzma, libfdt).
add_library(drovi_gtest INTERFACE)
target_link_libraries(drovi_gtest INTERFACE GTest::gtest_main)
include(GoogleTest)

# drovi_dtb_fixtures(NAME TREES...): the trees NAME/TREE.dts beside the
# calling fragment, compiled by dtc (8-byte aligned) into the build's NAME/
# directory, made by the target NAME.
function(drovi_dtb_fixtures name)
  set(sources ${CMAKE_CURRENT_LIST_DIR}/${name})
  set(outputs ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(MAKE_DIRECTORY ${outputs})
  set(trees)
  foreach(tree IN LISTS ARGN)
    add_custom_command(
      OUTPUT ${outputs}/${tree}.dtb
      COMMAND ${DTC} -I dts -O dtb -a 8 -o ${outputs}/${tree}.dtb ${sources}/${tree}.dts
      DEPENDS ${sources}/${tree}.dts
      VERBATIM)
    list(APPEND trees ${outputs}/${tree}.dtb)
  endforeach()
  add_custom_target(${name} DEPENDS ${trees})
endfunction()
