# SPDX-License-Identifier: Apache-2.0
# 32-bit ARM with the calling convention and FPU of Android's armeabi-v7a, tests under qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(QUORLEN_ARM_FLAGS "-march=armv7-a -mthumb -mfloat-abi=softfp -mfpu=vfpv3-d16")
set(CMAKE_C_FLAGS_INIT "${QUORLEN_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QUORLEN_ARM_FLAGS}")
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabi)
