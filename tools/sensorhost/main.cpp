// SPDX-License-Identifier: Apache-2.0
// sensorhost: loads the plug-ins by file name as a camera host does and shows what they answer.
#include "cli.h"

int main(int argc, char** argv) {
    return sensorhost::runCli(argc, argv);
}
