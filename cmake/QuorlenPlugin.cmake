# SPDX-License-Identifier: Apache-2.0
# quorlen_add_plugin(): one sensor plug-in with the build, link and export rules they all share.

# Warnings for every target of ours (not for third-party code such as GoogleTest).
add_library(quorlen_warnings INTERFACE)
target_compile_options(quorlen_warnings INTERFACE -Wall -Wextra -Werror)

# Plug-in code: no exceptions, no RTTI, nothing exported but what the version script names.
set(QUORLEN_PLUGIN_COMPILE_OPTIONS -fno-exceptions -fno-rtti -fvisibility=hidden
    -fvisibility-inlines-hidden)
set(QUORLEN_PLUGIN_LINK_OPTIONS
    -Wl,-z,now            # every symbol bound at load time
    -Wl,-Bsymbolic        # own references resolve inside the library
    -Wl,-z,text           # no text relocations
    -Wl,--as-needed
    -Wl,--gc-sections     # only what the entry point and the exports reach
    -static-libgcc)
# Sanitizer runtimes are resolved from the executable, so only plain builds refuse undefined symbols.
if(NOT QUORLEN_SANITIZED)
    list(APPEND QUORLEN_PLUGIN_LINK_OPTIONS -Wl,--no-undefined)
endif()

set(QUORLEN_PLUGINS "" CACHE INTERNAL "sensor plug-ins built")

function(quorlen_add_plugin sensor)
    cmake_parse_arguments(PLUGIN "" "VERSION_SCRIPT" "SOURCES;LIBRARIES" ${ARGN})
    set(target quorlen_${sensor})
    add_library(${target} SHARED ${PLUGIN_SOURCES})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME com.quorlen.sensor.${sensor}
        PREFIX ""
        SUFFIX ".so"
        NO_SONAME OFF
        SKIP_BUILD_RPATH ON
        LIBRARY_OUTPUT_DIRECTORY ${QUORLEN_PLUGIN_DIR}
        LINK_DEPENDS ${PLUGIN_VERSION_SCRIPT})
    target_compile_options(${target} PRIVATE ${QUORLEN_PLUGIN_COMPILE_OPTIONS})
    target_link_options(${target} PRIVATE ${QUORLEN_PLUGIN_LINK_OPTIONS}
        -Wl,-soname,com.quorlen.sensor.${sensor}.so
        -Wl,--version-script,${PLUGIN_VERSION_SCRIPT})
    target_link_libraries(${target} PRIVATE quorlen_warnings quorlen_common ${PLUGIN_LIBRARIES})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    set(QUORLEN_PLUGINS ${QUORLEN_PLUGINS} ${sensor} CACHE INTERNAL "sensor plug-ins built")
    install(TARGETS ${target} LIBRARY DESTINATION ${QUORLEN_INSTALL_PLUGIN_DIR})
endfunction()
