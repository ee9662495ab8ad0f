# SPDX-License-Identifier: Apache-2.0
# 32-bit ARM built by Clang and lld (as Android builds), the same CPU, FPU and calling convention
# as the arm32 target; headers from Debian's armel sysroot, runtime from its gcc-12 cross
# libraries, tests under qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(QUORLEN_ARM_TRIPLE armv7-linux-gnueabi)
set(CMAKE_C_COMPILER_TARGET ${QUORLEN_ARM_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${QUORLEN_ARM_TRIPLE})

# Same flags as arm32-linux-gnueabi.cmake. --gcc-toolchain=/usr finds the cross gcc's libstdc++
# and crt files under /usr/lib/gcc-cross/arm-linux-gnueabi/12.
set(QUORLEN_ARM_FLAGS "-march=armv7-a -mthumb -mfloat-abi=softfp -mfpu=vfpv3-d16 --gcc-toolchain=/usr")
set(CMAKE_C_FLAGS_INIT "${QUORLEN_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QUORLEN_ARM_FLAGS}")
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
endforeach()
# lld keeps the first input's .ARM.attributes: the top-level CMakeLists.txt gives every link a
# C runtime start file that states this build's CPU and FPU (cmake/QuorlenArmStartFiles.cmake).
set(QUORLEN_LLD_ARM_START_FILES ON)

# The sysroot for compiling only: it keeps the build machine's /usr/include out. The armel
# libc.so linker script names its libraries by absolute path, which lld would look up again
# below a link sysroot, so the link searches the cross directories that the driver already
# knows instead.
set(CMAKE_SYSROOT_COMPILE /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabi)
