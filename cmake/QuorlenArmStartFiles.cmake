# SPDX-License-Identifier: Apache-2.0
# lld gives a linked file the .ARM.attributes of its first input, and the first input of a link
# is a C runtime start file (crti.o, crt1.o), which Debian's armel runtime builds for v5TE,
# Thumb-1, no FPU:
# a library of v7-A, Thumb-2, VFPv3-D16 code would then say it runs on any ARM without an FPU,
# and a loader or check that reads the attributes would be told the wrong CPU and float ABI.
# (GNU ld merges the inputs' attributes and needs none of this.) Each link here finds, through
# -B, copies of the runtime's start files whose attribute section is that of code built with
# this build's own compile flags; their code, relocations and symbols are the runtime's, so only
# the linked file's attribute section changes.

set(work ${CMAKE_BINARY_DIR}/arm-start-files/work)
file(MAKE_DIRECTORY ${work})
string(TOUPPER "${CMAKE_BUILD_TYPE}" quorlen_build_type)
separate_arguments(quorlen_flags UNIX_COMMAND
    "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${quorlen_build_type}} -ffp-contract=off -fPIC")
set(quorlen_compile ${CMAKE_CXX_COMPILER} --target=${CMAKE_CXX_COMPILER_TARGET} ${quorlen_flags})

# Clang writes some attributes from what the functions of the file ask (denormals, optimisation
# goal), so the probe holds one function built as plug-in code is.
file(WRITE ${work}/probe.cpp
    "float quorlenAttributesProbe(float a, float b) { return a * b + b; }\n")
execute_process(COMMAND ${quorlen_compile} -c probe.cpp -o probe.o
    COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${work})
execute_process(COMMAND ${CMAKE_OBJCOPY} --dump-section .ARM.attributes=attributes.bin probe.o
    COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${work})
# A library's first input is crti.o, an executable's crt1.o (Scrt1.o when position-independent).
set(start_files crti.o crt1.o Scrt1.o)
set(contents "")
foreach(start ${start_files})
    execute_process(COMMAND ${quorlen_compile} -print-file-name=${start}
        OUTPUT_VARIABLE runtime_file OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT EXISTS "${runtime_file}")
        message(FATAL_ERROR "the C runtime's ${start} is missing (${runtime_file})")
    endif()
    execute_process(
        COMMAND ${CMAKE_OBJCOPY} --update-section .ARM.attributes=attributes.bin ${runtime_file}
            ${start}
        COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${work})
    file(SHA256 ${work}/${start} hash)
    string(APPEND contents "${hash}")
endforeach()
# The folder is named by the files' contents, so that new start files change the link command
# and every target links again.
string(SHA256 contents "${contents}")
string(SUBSTRING ${contents} 0 16 contents)
set(QUORLEN_ARM_START_DIR ${CMAKE_BINARY_DIR}/arm-start-files/${contents})
file(MAKE_DIRECTORY ${QUORLEN_ARM_START_DIR})
foreach(start ${start_files})
    file(COPY_FILE ${work}/${start} ${QUORLEN_ARM_START_DIR}/${start} ONLY_IF_DIFFERENT)
endforeach()
add_link_options(-B${QUORLEN_ARM_START_DIR}/)
