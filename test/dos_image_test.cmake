# KORVANDE.COM must be freestanding and fit its one segment: no symbol left
# for any library to supply (no libgcc division, no C runtime), and the image,
# the largest set of buffers (a rejoin's, 39332 bytes with a 127-character
# prefix) and 4096 bytes of stack within 64 KiB.
#   cmake -DNM=... -DELF=... -DCOM=... -P dos_image_test.cmake
execute_process(COMMAND ${NM} --undefined-only ${ELF} OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
if(failed OR NOT undefined STREQUAL "")
  message(FATAL_ERROR "KORVANDE.COM wants symbols from outside itself:\n${undefined}")
endif()
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols)
if(NOT symbols MATCHES "([0-9a-f]+) [A-Za-z] __heap_start")
  message(FATAL_ERROR "no __heap_start in ${ELF}")
endif()
math(EXPR heap_start "0x${CMAKE_MATCH_1}")
math(EXPR free "65534 - ${heap_start} - 39332 - 4096")
file(SIZE ${COM} image)
message("KORVANDE.COM: ${image} bytes; buffers from offset ${heap_start}; "
        "${free} bytes of the segment free beside the largest buffers and 4096 bytes of stack")
if(free LESS 0)
  message(FATAL_ERROR "KORVANDE.COM does not fit its 64 KiB segment")
endif()
