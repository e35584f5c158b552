# Flags of the code that runs inside the image: freestanding, position
# independent, no unaligned accesses, nothing that needs a run-time
# environment (no exceptions, RTTI, stack protector, constructors).
#
# The decompressor's C++ runs on every processor family of the cache table,
# down to ARMv4 (StrongARM), so it is compiled for ARMv4 in ARM state; the
# UEFI stub runs only on cores with LPAE and adds -march=armv7-a itself.
set(DROVI_CODE_FLAGS
  -marm -mfloat-abi=soft -mno-unaligned-access
  -fpic -mno-single-pic-base
  -ffreestanding -fno-builtin -nostdlib
  -fno-stack-protector -fno-common
  -fno-unwind-tables -fno-asynchronous-unwind-tables
  -ffunction-sections
  -O2 -Wall -Wextra)
set(DROVI_CXX_FLAGS
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit)

add_compile_options(
  ${DROVI_CODE_FLAGS}
  "$<$<COMPILE_LANGUAGE:CXX>:${DROVI_CXX_FLAGS}>"
  "$<$<COMPILE_LANGUAGE:ASM>:-march=armv7-a>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-march=armv4>")

# The UEFI stub: ARMv7 with hidden visibility for every declaration, so that
# it reaches its variables PC-relatively and never through the GOT.
set(DROVI_UEFI_FLAGS -march=armv7-a -fvisibility=hidden
  -include ${CMAKE_SOURCE_DIR}/uefi/hidden.h)

find_program(DROVI_LD arm-none-eabi-ld REQUIRED)

# Every library that goes into the image registers itself here; image/
# combines them into the one relocatable object that tools/build-image links.
function(drovi_image_part library)
  set_property(GLOBAL APPEND PROPERTY DROVI_IMAGE_PARTS ${library})
endfunction()
