// SPDX-License-Identifier: Apache-2.0
// The command-line suite's fixture (sensorhost_cli_test, one file per subcommand): the built tool
// run as a process against the built plug-ins, in a scratch directory of each test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/io/json_values.h"
#include "tool_process.h"

namespace sensorhost {

// A scratch directory per test, removed afterwards; a tool that hangs on its input is killed
// after 30 s, and the case fails as a crash would.
class CliTest : public test::ScratchToolTest {
  protected:
    CliTest() : ScratchToolTest(30) {}

    // `env` holds KEY=VALUE settings for the tool's environment.
    test::ToolOutcome run(const std::vector<std::string>& args,
                          const std::filesystem::path& cwd = {},
                          const std::vector<std::string>& env = {}) const {
        test::RunOptions o = options();
        o.cwd = cwd;
        o.env = env;
        return test::runTool(args, o);
    }
};

// The bit pattern of a float the tool printed as {"f32", "bits"}.
inline uint32_t bits(const Json& f) {
    return static_cast<uint32_t>(std::stoul(f["bits"].get<std::string>(), nullptr, 16));
}

}  // namespace sensorhost
