// SPDX-License-Identifier: Apache-2.0
// Every input file the tool opens goes through the one input path: a FIFO, a device or a
// directory in a file's place is refused at once, named with the kind of file expected, and every
// error stays one line whatever the path holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_process.h"

namespace sensorhost::test {
namespace {

namespace fs = std::filesystem;

const std::string kExamples = SENSORHOST_EXAMPLES_DIR;

class InputFileTest : public ScratchToolTest {
  protected:
    // A run that waited on a FIFO would be killed after this and fail the case.
    InputFileTest() : ScratchToolTest(20) {}
};

TEST_F(InputFileTest, NonRegularInputsAreRefusedByNameAtOnce) {
    const std::string fifo = (dir_ / "input.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = dir_.string();
    const std::string thumbFifo = (dir_ / "footer_thumb_0100_2x2.txt").string();
    const std::string fullFifo = (dir_ / "footer_full_0200_3HDR.bin").string();
    ASSERT_EQ(mkfifo(thumbFifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(fullFifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string message;  // part of the one line on stderr
    };
    const Case cases[] = {
            {"PNG scene",
             {"simulate", "varnik", "--frames", "3", "--scene", "png:" + fifo},
             2,
             fifo + ": is a FIFO; a PNG scene must be a regular file"},
            {"PNG scene with a level",
             {"simulate", "varnik", "--scene", "png:" + fifo + ":0.2"},
             2,
             fifo + ": is a FIFO; a PNG scene must be a regular file"},
            {"PNG scene on a device",
             {"simulate", "varnik", "--scene", "png:/dev/zero"},
             2,
             "/dev/zero: is a character device; a PNG scene must be a regular file"},
            {"sensor model",
             {"simulate", "varnik", "--sensor-model", fifo},
             2,
             fifo + ": is a FIFO; a sensor model must be a regular file"},
            {"sensor model directory",
             {"simulate", "varnik", "--sensor-model", dir},
             2,
             dir + ": is a directory; a sensor model must be a regular file"},
            {"simulation config",
             {"simulate", "--config", fifo},
             2,
             fifo + ": is a FIFO; a simulation config must be a regular file"},
            {"simulate golden",
             {"simulate", "varnik", "--frames", "3", "--expect", fifo},
             2,
             fifo + ": is a FIFO; a golden trace must be a regular file"},
            {"register map",
             {"simulate", "varnik", "--map", fifo},
             2,
             fifo + ": is a FIFO; a register map must be a regular file"},
            {"scenario",
             {"replay", fifo},
             2,
             fifo + ": is a FIFO; a scenario must be a regular file"},
            {"replay golden",
             {"replay", kExamples + "/basic.json", "--expect", fifo},
             2,
             fifo + ": is a FIFO; a golden trace must be a regular file"},
            {"footer file",
             {"footer", "decode", fifo},
             2,
             fifo + ": is a FIFO; a footer file must be a regular file"},
            {"footer description",
             {"footer", "generate", fifo, (dir_ / "out.bin").string()},
             2,
             fifo + ": is a FIFO; a footer description must be a regular file"},
            {"plot input",
             {"plot", fifo, "--png", (dir_ / "plot.png").string()},
             2,
             fifo + ": is a FIFO; a trace must be a regular file"},
            {"library",
             {"info", fifo},
             2,
             fifo + ": is a FIFO; a library file must be a regular file"},
            // In a capture session the dump that cannot be read is an anomaly of its frame.
            {"thumbnail dump in a session",
             {"footer", "decode", thumbFifo, fullFifo},
             1,
             thumbFifo + ": is a FIFO; a thumbnail text dump must be a regular file"},
            {"full dump in a session",
             {"footer", "decode", thumbFifo, fullFifo},
             1,
             fullFifo + ": is a FIFO; a footer file must be a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // An error is one line on stderr; an anomaly a line of the session's report.
        const std::string& text = c.exitCode == 2 ? r.err : r.out;
        EXPECT_NE(text.find(c.message), std::string::npos) << r.out << r.err;
        if (c.exitCode == 2) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

TEST_F(InputFileTest, ControlCharactersInPathsKeepErrorsToOneLine) {
    struct Case {
        const char* name;
        std::string path;
        std::string shown;  // how the message writes it
    };
    const Case cases[] = {
            {"newline", "a\nb.json", "a\\nb.json"},
            {"carriage return and tab", "a\r\tb.json", "a\\r\\tb.json"},
            {"terminal escape", "a\x1b[31mred.json", "a\\x1b[31mred.json"},
            {"delete", "a\x7f.json", "a\\x7f.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir_ / c.path).string();
        const ToolOutcome text = run({"simulate", "varnik", "--sensor-model", path});
        EXPECT_EQ(text.exitCode, 2);
        EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 1) << text.err;
        EXPECT_NE(text.err.find((dir_ / c.shown).string() + ": cannot open"), std::string::npos)
                << text.err;
        EXPECT_EQ(text.err.find('\x1b'), std::string::npos);
        // The JSON form keeps the path exact in "path" and the message on one line.
        const ToolOutcome json = run({"--json", "simulate", "varnik", "--sensor-model", path});
        EXPECT_EQ(json.exitCode, 2);
        ASSERT_EQ(std::count(json.err.begin(), json.err.end(), '\n'), 1) << json.err;
        const Json error = Json::parse(json.err).at("error");
        EXPECT_EQ(error.at("path"), path);
        EXPECT_EQ(error.at("message").get<std::string>().find('\n'), std::string::npos);
    }
    // A path that is not UTF-8 is still reported, not turned into an exception of the JSON
    // library.
    const std::string latin1 = (dir_ / "caf\xe9.json").string();
    const ToolOutcome json = run({"--json", "simulate", "varnik", "--sensor-model", latin1});
    EXPECT_EQ(json.exitCode, 2) << json.err;
    EXPECT_NE(json.err.find("cannot open"), std::string::npos) << json.err;
}

}  // namespace
}  // namespace sensorhost::test
