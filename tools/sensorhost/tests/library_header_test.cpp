// SPDX-License-Identifier: Apache-2.0
// Every answer names its build: the JSON "library" member (or "libraries") and the text's first
// line say which file answered, its SONAME, build id and where it ran.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_process.h"

namespace sensorhost {
namespace {

namespace fs = std::filesystem;

// Runs the tool as a user would and checks that its answers identify the plug-in they came from,
// once as JSON and once as text. expectLibrary holds the rules for one JSON library object; the
// first test applies it to commands that use one library, the second to each entry of a replay.
// The demo run comes first in its test because the footer cases read the dumps it writes. The text
// checks take the build id from the JSON answer, so the two forms are held against each other.
class LibraryHeaderTest : public test::ScratchToolTest {};

void expectLibrary(const Json& library, const std::string& sensor) {
    EXPECT_EQ(library["sensor"], sensor);
    // The expected path is made absolute and stripped of "." and ".." by text alone, so a plug-in
    // directory given as a/../b compares as b. Symbolic links are not resolved, and the tool has
    // to report its path in the same form.
    EXPECT_EQ(library["path"],
              fs::absolute(fs::path(QUORLEN_PLUGIN_DIR) / ("com.quorlen.sensor." + sensor + ".so"))
                      .lexically_normal()
                      .string());
    EXPECT_EQ(library["soname"], "com.quorlen.sensor." + sensor + ".so");
    // The plug-ins are linked with a GNU build id: 20 bytes in hex.
    EXPECT_EQ(library["buildId"].get<std::string>().size(), 40u) << library.dump();
    EXPECT_EQ(library["target"], "host");
}

TEST_F(LibraryHeaderTest, EverySingleLibraryCommandNamesTheLibraryThatAnswered) {
    const std::string fixture = std::string(QUORLEN_TEST_DATA_DIR) + "/sensorhost_footer_0100.bin";
    // A capture session: the demo's dump directory (frames 100 and 200, full and thumbnail dumps).
    const auto demo = run({"demo", "--out", (dir_ / "demo").string(), "--json"});
    ASSERT_EQ(demo.exitCode, 0) << demo.err;
    const std::string dumps = (dir_ / "demo" / "device" / "data" / "vendor" / "camera").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* sensor;
    };
    const Case cases[] = {
            {"info", {"info", "teloma"}, "teloma"},
            {"exposure", {"exposure", "brisca", "--gain", "2"}, "brisca"},
            {"wb", {"wb", "varnik", "1.5", "1", "0.5"}, "varnik"},
            {"iso", {"iso", "varnik", "100"}, "varnik"},
            {"mode", {"mode", "varnik", "2"}, "varnik"},
            {"tone-curve", {"tone-curve", "varnik", "--ratio", "15500", "--level", "0"}, "varnik"},
            {"sweep", {"sweep", "brisca", "--from", "1", "--to", "4", "--steps", "2"}, "brisca"},
            {"footer decode", {"footer", "decode", fixture}, "varnik"},
            {"footer decode of a capture session", {"footer", "decode", dumps}, "varnik"},
            {"footer decode of several files",
             {"footer", "decode", dumps + "/footer_full_0100_2x2.bin",
              dumps + "/footer_thumb_0100_2x2.txt"},
             "varnik"},
            {"simulate", {"simulate", "teloma", "--frames", "20"}, "teloma"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag goes ahead of the command, so c.args can be appended unchanged here and run
        // again below without it for the text answer.
        std::vector<std::string> json = {"--json"};
        json.insert(json.end(), c.args.begin(), c.args.end());
        const auto j = run(json);
        // A fatal assertion returns from the whole test, so the first command that fails ends the
        // loop and later cases do not run.
        ASSERT_EQ(j.exitCode, 0) << j.err;
        expectLibrary(j.json()["library"], c.sensor);
        const auto text = run(c.args);
        ASSERT_EQ(text.exitCode, 0) << text.err;
        const std::string first = text.out.substr(0, text.out.find('\n'));
        // A search limited to position 0 is a prefix test. For teloma the line must begin "library
        // teloma: /", where the slash demands an absolute path.
        EXPECT_EQ(first.rfind(std::string("library ") + c.sensor + ": /", 0), 0u) << first;
        EXPECT_NE(first.find(j.json()["library"]["buildId"].get<std::string>() + ", host)"),
                  std::string::npos)
                << first;
    }
}

TEST_F(LibraryHeaderTest, ReplayNamesEveryLibraryItLoaded) {
    const std::string examples = SENSORHOST_EXAMPLES_DIR;
    const auto r = run({"--json", "replay", examples + "/basic.json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json libraries = r.json()["libraries"];
    ASSERT_EQ(libraries.size(), 3u);
    for (const Json& library : libraries) {
        SCOPED_TRACE(library.dump());
        // The expected sensor is taken from the entry itself, so the order of the entries does not
        // matter; the check is that path and SONAME agree with that name.
        expectLibrary(library, library["sensor"].get<std::string>());
    }
    const auto text = run({"replay", examples + "/basic.json"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out.rfind("library brisca: /", 0), 0u) << text.out;
}

}  // namespace
}  // namespace sensorhost
