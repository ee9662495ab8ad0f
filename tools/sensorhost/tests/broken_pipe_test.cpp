// SPDX-License-Identifier: Apache-2.0
// A reader that leaves the pipe early (`sensorhost sweep ... | head -1`): one error line, exit 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tool_process.h"

namespace sensorhost::test {
namespace {

// Runs the tool with output far longer than a pipe holds into `head -n 1`, so that writing goes on
// after the reader has gone, then checks its error text and exit status.
TEST(BrokenPipe, AReaderThatLeavesEarlyGetsOneErrorLine) {
    const struct {
        const char* name;
        const char* args;
    } cases[] = {
            {"a long table", "sweep varnik --from 1 --to 600 --steps 10000"},
            {"a long JSON answer", "--json sweep varnik --from 1 --to 600 --steps 10000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char pattern[] = "/tmp/sensorhost_pipe_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::string err = std::string(pattern) + "/err";
        const std::string status = std::string(pattern) + "/status";
        // The pipeline's own status is that of head, so the braces let echo record the tool's
        // status in a file.
        const std::string command = std::string("{ ") + SENSORHOST_BINARY + " " + c.args + " 2>" +
                                    err + "; echo $? >" + status + "; } | head -n 1 >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string text = readText(err);
        EXPECT_EQ(text.rfind("sensorhost: writing standard output: ", 0), 0u) << text;
        // The first newline being the last character means exactly one line; the check before this
        // rules out an empty text.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
        EXPECT_EQ(readText(status), "2\n");
        std::filesystem::remove_all(pattern);
    }
}

}  // namespace
}  // namespace sensorhost::test
