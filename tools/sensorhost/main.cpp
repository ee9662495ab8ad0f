// SPDX-License-Identifier: Apache-2.0
// sensorhost: loads the plug-ins by file name as a camera host does and shows what they answer.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/cli.h"
#include "host/io/host_error.h"
#include "host/io/output_file.h"
#include "render/drawing.h"

int main(int argc, char** argv) {
    // A reader that leaves a pipe early gets "writing ...: Broken pipe", not a silent kill.
    sensorhost::ignoreBrokenPipeSignal();
    int code = sensorhost::runCli(argc, argv);
    sensorhost::releaseDrawingCaches();
    // What was printed must have arrived: a full or closed standard output is an error too.
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if ((!flushed || std::ferror(stdout) != 0 || !std::cout) &&
        !sensorhost::standardOutputFailureReported()) {
        std::fprintf(stderr, "sensorhost: writing standard output: %s\n",
                     error != 0 ? std::strerror(error) : "write error");
        code = sensorhost::kExitError;
    }
    return code;
}
