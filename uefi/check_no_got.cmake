# Fails when an object of the library carries a relocation through the GOT.
# Run as: cmake -DREADELF=... -DLIBRARY=... -DSTAMP=... -P check_no_got.cmake
execute_process(COMMAND ${READELF} -rW ${LIBRARY}
  OUTPUT_VARIABLE relocations RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
endif()

set(object "")
set(offending "")
string(REPLACE "\n" ";" lines "${relocations}")
foreach(line IN LISTS lines)
  if(line MATCHES "^File: .*\\(([^)]+)\\)")
    set(object "${CMAKE_MATCH_1}")
  elseif(line MATCHES "R_ARM_GOT(32|_BREL|_PREL|OFF32|_ABS|_BREL12|OFF12)")
    string(REGEX REPLACE " +" " " line "${line}")
    list(APPEND offending "${object}: ${line}")
  endif()
endforeach()

if(offending)
  list(JOIN offending "\n  " report)
  message(FATAL_ERROR "the UEFI stub must not use the GOT:\n  ${report}")
endif()
file(TOUCH ${STAMP})
