// SPDX-License-Identifier: Apache-2.0
// sensorhost's command line: subcommands, global options, errors as one line and an exit code.
#pragma once

namespace sensorhost {

int runCli(int argc, char** argv);

// Whether runCli has reported that standard output could not be written (a reader that left the
// pipe early), so that it is said once, not again when the rest is flushed at the end.
bool standardOutputFailureReported();

}  // namespace sensorhost
