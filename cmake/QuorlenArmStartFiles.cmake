# SPDX-License-Identifier: Apache-2.0
# lld gives a linked file the .ARM.attributes of its first input, and the first input of every
# link is the C runtime's crti.o, which Debian's armel runtime builds for v5TE, Thumb-1, no FPU:
# a library of v7-A, Thumb-2, VFPv3-D16 code would then say it runs on any ARM without an FPU,
# and a loader or check that reads the attributes would be told the wrong CPU and float ABI.
# (GNU ld merges the inputs' attributes and needs none of this.) Each link here finds, through
# -B, a copy of crti.o whose attribute section is that of code built with this build's own
# compile flags; its code, relocations and symbols are the runtime's, so only the linked file's
# attribute section changes.

set(QUORLEN_ARM_START_DIR ${CMAKE_BINARY_DIR}/arm-start-files)
file(MAKE_DIRECTORY ${QUORLEN_ARM_START_DIR})
string(TOUPPER "${CMAKE_BUILD_TYPE}" quorlen_build_type)
separate_arguments(quorlen_flags UNIX_COMMAND
    "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${quorlen_build_type}} -ffp-contract=off")
set(quorlen_compile ${CMAKE_CXX_COMPILER} --target=${CMAKE_CXX_COMPILER_TARGET} ${quorlen_flags})

# Clang writes some attributes from what the functions of the file ask (denormals, optimisation
# goal), so the probe holds one function built as plug-in code is.
file(WRITE ${QUORLEN_ARM_START_DIR}/probe.cpp
    "float quorlenAttributesProbe(float a, float b) { return a * b + b; }\n")
execute_process(
    COMMAND ${quorlen_compile} -c probe.cpp -o probe.o
    COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${QUORLEN_ARM_START_DIR})
execute_process(
    COMMAND ${quorlen_compile} -print-file-name=crti.o
    OUTPUT_VARIABLE quorlen_crti OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT EXISTS "${quorlen_crti}")
    message(FATAL_ERROR "the C runtime's crti.o is missing (${quorlen_crti})")
endif()
# (Two calls: the commands of one execute_process run at once, as a pipe.)
execute_process(
    COMMAND ${CMAKE_OBJCOPY} --dump-section .ARM.attributes=attributes.bin probe.o
    COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${QUORLEN_ARM_START_DIR})
execute_process(
    COMMAND ${CMAKE_OBJCOPY} --update-section .ARM.attributes=attributes.bin ${quorlen_crti}
        crti.o.new
    COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${QUORLEN_ARM_START_DIR})
# Unchanged flags leave the file (and so every link) as it was.
file(COPY_FILE ${QUORLEN_ARM_START_DIR}/crti.o.new ${QUORLEN_ARM_START_DIR}/crti.o
    ONLY_IF_DIFFERENT)
add_link_options(-B${QUORLEN_ARM_START_DIR}/)
