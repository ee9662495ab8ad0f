// SPDX-License-Identifier: Apache-2.0
// sensorhost: loads the plug-ins by file name as a camera host does and shows what they answer.
#include "cli.h"
#include "render/drawing.h"

int main(int argc, char** argv) {
    const int code = sensorhost::runCli(argc, argv);
    sensorhost::releaseDrawingCaches();
    return code;
}
