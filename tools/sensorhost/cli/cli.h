// SPDX-License-Identifier: Apache-2.0
// sensorhost's command line: subcommands, global options, errors as one line and an exit code.
#pragma once

namespace sensorhost {

int runCli(int argc, char** argv);

}  // namespace sensorhost
