// SPDX-License-Identifier: Apache-2.0
// bus check and bus diff end to end: a simulation's bus trace reads back consistent with the
// simulation, and each kind of damage to it is reported as what it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tool_process.h"

namespace sensorhost::test {
namespace {

namespace fs = std::filesystem;

// Drives the tool against bus traces and checks its exit codes and the JSON it reports. The
// fixture gives each test a scratch directory, and simulate() fills it with a bus trace and a
// per-frame trace of one run. Helpers split a trace into lines, locate a frame's event and its
// writes, and let a test alter them before the text is joined and checked again. In these tests
// exit 0 stands for agreement, 1 for differences or problems, and 2 for input that cannot be used.
const std::string kBusData = SENSORHOST_BUS_DATA_DIR;

class BusCheck : public ::testing::Test {
  protected:
    // mkdtemp writes the chosen name back into its argument, so the pattern is a local array and
    // not a literal.
    void SetUp() override {
        char pattern[] = "/tmp/sensorhost_bus_XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // A varnik run with a step up and down, its bus trace and its per-frame trace.
    void simulate(const std::vector<std::string>& extra = {}) {
        // A failed ASSERT inside a helper leaves the helper alone; the test that called it carries
        // on. `extra` goes last, after the fixed options.
        std::vector<std::string> args = {
                "simulate",          "varnik",      "--frames",    "300",     "--scene-steps",
                "0:0,100:+3,200:-3", "--bus-trace", path("t.txt"), "--trace", path("sim.jsonl")};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_EQ(runTool(args).exitCode, 0);
    }

    fs::path dir_;
};

// A final newline yields no empty last element, so joined() restores a text that ends in one
// exactly.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

std::string joined(const std::vector<std::string>& l) {
    std::string s;
    for (const std::string& x : l)
        s += x + "\n";
    return s;
}

// The line index of the frame event with this sequence.
size_t frameEvent(const std::vector<std::string>& l, uint32_t sequence) {
    const std::string tail = "sequence = " + std::to_string(sequence);
    for (size_t i = 0; i < l.size(); ++i) {
        // Matched at the very end of the line, so that looking for sequence 15 does not stop at
        // 150. The size test keeps the subtraction below from wrapping.
        if (l[i].find("vb2_v4l2_buf_done") != std::string::npos && l[i].size() >= tail.size() &&
            l[i].compare(l[i].size() - tail.size(), tail.size(), tail) == 0) {
            return i;
        }
    }
    // Marks the test failed without leaving it, so the 0 returned is a filler index and not a
    // find.
    ADD_FAILURE() << "no frame event " << sequence;
    return 0;
}

// The write lines of frame f: after the event of f - 1, before the event of f.
std::vector<size_t> frameWrites(const std::vector<std::string>& l, uint32_t f) {
    std::vector<size_t> w;
    // Needs f of at least 1, as f - 1 is unsigned. The result holds line indices, valid until a
    // line is inserted or erased.
    for (size_t i = frameEvent(l, f - 1) + 1; i < frameEvent(l, f); ++i) {
        if (l[i].find("i2c_write") != std::string::npos)
            w.push_back(i);
    }
    return w;
}

// The message from "a=" to the end of the line; what precedes it, the timestamp included, is left
// out. A line without "a=" makes substr throw.
std::string messageBody(const std::string& line) {
    return line.substr(line.find("a="));
}
// Keeps the line's own prefix and swaps what follows, so a message can move to another line while
// the timestamps stay in order.
std::string withBody(const std::string& line, const std::string& body) {
    return line.substr(0, line.find("a=")) + body;
}

TEST_F(BusCheck, ARunReadsBackConsistentWithItsSimulation) {
    const struct {
        const char* name;
        std::vector<std::string> simulate;
    } cases[] = {
            {"varnik steps", {"varnik", "--scene-steps", "0:0,100:+3,200:-3"}},
            {"varnik 3HDR and back, white balance",
             {"varnik", "--mode-steps", "0:0,100:2,200:0", "--white-balance"}},
            {"teloma long frames",
             {"teloma", "--max-frame-time", "5000", "--scene-steps", "0:0,60:-12"}},
            {"brisca", {"brisca"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"simulate"};
        args.insert(args.end(), c.simulate.begin(), c.simulate.end());
        for (const char* a : {"--frames", "300", "--bus-trace"})
            args.push_back(a);
        args.push_back(path("t.txt"));
        args.push_back("--trace");
        args.push_back(path("sim.jsonl"));
        ASSERT_EQ(runTool(args).exitCode, 0);
        const ToolOutcome r =
                runTool({"--json", "bus", "check", c.simulate[0], path("t.txt"), "--address",
                         "0x10", "--expect-consistent", "--expect-trace", path("sim.jsonl"),
                         "--npz", path("timeline.npz"), "--csv", path("timeline.csv")});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        // An .npz file is a zip archive, which starts with the letters PK.
        EXPECT_EQ(readText(path("timeline.npz")).substr(0, 2), "PK");
        const std::string csv = readText(path("timeline.csv"));
        // One header line and one line for each of the 300 frames.
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 301);
        const Json j = r.json();
        EXPECT_EQ(j.at("frames"), 300);
        EXPECT_EQ(j.at("consistent"), 300);
        EXPECT_EQ(j.at("anomalies"), 0);
        EXPECT_EQ(j.at("expectTrace").at("differenceCount"), 0);
        EXPECT_EQ(j.at("adapter"), "i2c-2");
    }
}

// Each case edits its own copy of one undamaged trace, so the cases do not build on each other,
// and gives the frame, kind and text the first problem must show.
TEST_F(BusCheck, DamageIsReportedAsWhatItIs) {
    simulate();
    const std::vector<std::string> clean = lines(readText(path("t.txt")));
    const struct {
        const char* name;
        std::function<void(std::vector<std::string>&)> damage;
        std::vector<std::string> options;
        uint64_t frame;
        const char* kind;  // a problem's or an anomaly's
        const char* text;  // in its text
    } cases[] = {
            {"two writes swapped",
             [](std::vector<std::string>& l) {
                 // Only the bodies change places. The timestamps stay where they were, so what
                 // differs is the order of the writes within the frame.
                 const auto w = frameWrites(l, 150);
                 const std::string a = messageBody(l[w[1]]), b = messageBody(l[w[2]]);
                 l[w[1]] = withBody(l[w[1]], b);
                 l[w[2]] = withBody(l[w[2]], a);
             },
             {},
             150,
             "wrong-order",
             "global_gain"},
            {"a register the plug-in never writes",
             [](std::vector<std::string>& l) {
                 // Reuses the prefix of the frame's first write, timestamp too, and lands just
                 // behind it, still ahead of the frame's event.
                 const size_t w = frameWrites(l, 50)[0];
                 l.insert(l.begin() + w + 1,
                          l[w].substr(0, l[w].find("a=")) + "a=010 f=0000 l=4 [30-00-00-01]");
             },
             {},
             50,
             "never-written",
             "0x3000"},
            {"the gain write after the next frame event",
             [](std::vector<std::string>& l) {
                 const auto w = frameWrites(l, 120);
                 const auto gain = std::find_if(w.begin(), w.end(), [&](size_t i) {
                     return l[i].find("[02-04-") != std::string::npos;
                 });
                 const std::string moved = l[*gain];
                 l.erase(l.begin() + *gain);
                 // Looked up after the erase, which moved the later lines up by one.
                 const size_t e = frameEvent(l, 120);
                 // Just after the event: its timestamp and ten microseconds.
                 std::smatch m;
                 std::regex_search(l[e], m, std::regex(R"((\d+)\.(\d{6}):)"));
                 // Counted in whole microseconds so that a carry comes out right: 12.999995
                 // becomes 12999995, plus 10 is 13000005, printed as 13.000005. The %06 below
                 // keeps the leading zeros.
                 const uint64_t us = std::stoull(m[1]) * 1000000 + std::stoull(m[2]) + 10;
                 char stamp[32];
                 std::snprintf(stamp, sizeof stamp,
                               "%llu.%06llu:", static_cast<unsigned long long>(us / 1000000),
                               static_cast<unsigned long long>(us % 1000000));
                 l.insert(l.begin() + e + 1,
                          std::regex_replace(moved, std::regex(R"(\d+\.\d{6}:)"), stamp,
                                             std::regex_constants::format_first_only));
             },
             {"--expect-consistent"},
             120,
             "torn",
             "global_gain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> l = clean;
        c.damage(l);
        writeText(path("m.txt"), joined(l));
        std::vector<std::string> args = {"--json", "bus", "check", "varnik", path("m.txt")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolOutcome r = runTool(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const Json j = r.json();
        ASSERT_FALSE(j.at("problems").empty());
        const Json& p = j.at("problems")[0];
        EXPECT_EQ(p.at("frame"), c.frame);
        EXPECT_EQ(p.at("kind"), c.kind);
        EXPECT_NE(p.at("text").get<std::string>().find(c.text), std::string::npos) << p.dump();
    }
}

// A changed code is still a list the plug-in writes: only the reference finds it.
TEST_F(BusCheck, AChangedValueIsFoundAgainstTheSimulationAndByDiff) {
    simulate();
    std::vector<std::string> l = lines(readText(path("t.txt")));
    const size_t w = frameWrites(l, 150)[1];  // coarse_integration_time
    std::string& line = l[w];
    // Start of the two hex digits before the closing bracket, the last byte written. Replacing ff
    // by fe and anything else by ff guarantees a change and keeps the length.
    const size_t last = line.rfind(']') - 2;
    line.replace(last, 2, line.compare(last, 2, "ff") == 0 ? "fe" : "ff");
    writeText(path("m.txt"), joined(l));
    ToolOutcome r = runTool({"--json", "bus", "check", "varnik", path("m.txt")});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    r = runTool({"--json", "bus", "check", "varnik", path("m.txt"), "--expect-trace",
                 path("sim.jsonl")});
    EXPECT_EQ(r.exitCode, 1);
    const Json d = r.json().at("expectTrace").at("differences");
    // One changed byte on the bus must give one difference, not a run of them on later frames.
    ASSERT_EQ(d.size(), 1u);
    // The frame of the write, not the one on which it takes effect: TraceExpectation::compare()
    // works it back from the latency.
    EXPECT_EQ(d[0].at("frame"), 150);
    EXPECT_EQ(d[0].at("register"), "coarse_integration_time");
    EXPECT_NE(d[0].at("trace"), d[0].at("bus"));
    r = runTool({"--json", "bus", "diff", "varnik", path("t.txt"), path("m.txt")});
    EXPECT_EQ(r.exitCode, 1);
    const Json diff = r.json();
    EXPECT_EQ(diff.at("differenceCount"), 1);
    EXPECT_EQ(diff.at("differences")[0].at("frame"), 150);
    EXPECT_EQ(diff.at("differences")[0].at("register"), "coarse_integration_time");
    EXPECT_NE(diff.at("differences")[0].at("left"), diff.at("differences")[0].at("right"));
}

TEST_F(BusCheck, TheKernelsFormatsGiveTheSameTimeline) {
    std::vector<Json> timelines;
    for (const char* file : {"ftrace_irqflags.txt", "tracecmd_report.txt"}) {
        SCOPED_TRACE(file);
        const std::string out = path(std::string(file) + ".jsonl");
        const ToolOutcome r = runTool(
                {"--json", "bus", "check", "varnik", kBusData + "/" + file, "--timeline", out});
        // Exit 1 is let through: what is compared here is the timeline, not whether the recording
        // is free of problems.
        ASSERT_NE(r.exitCode, 2) << r.err;
        Json all = Json::array();
        for (const std::string& l : lines(readText(out))) {
            Json frame = Json::parse(l);
            // Problems are taken out, so the two recordings are compared on the remaining fields
            // alone.
            frame.erase("problems");
            all.push_back(frame);
        }
        EXPECT_EQ(all.size(), 3u);
        timelines.push_back(all);
    }
    EXPECT_EQ(timelines[0], timelines[1]);
}

TEST_F(BusCheck, AutoFindsTheSensorAmongOtherDevices) {
    const ToolOutcome r = runTool({"--json", "bus", "check", "varnik",
                                   kBusData + "/ftrace_irqflags.txt", "--address", "auto"});
    ASSERT_NE(r.exitCode, 2) << r.err;
    const Json j = r.json();
    EXPECT_EQ(j.at("address"), "0x10");
    EXPECT_EQ(j.at("addressScores")[0].at("score"), 1.0);
}

TEST_F(BusCheck, BadInputIsOneLineAndExitTwo) {
    ::mkfifo(path("fifo").c_str(), 0600);
    // A real but empty file, so the address and adapter cases fail on their option and not on a
    // missing file; for auto the emptiness is itself the error.
    writeText(path("empty.txt"), "");
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
            {"missing file", {"bus", "check", "varnik", path("none.txt")}, "none.txt"},
            {"FIFO", {"bus", "check", "varnik", path("fifo")}, "FIFO"},
            {"bad address",
             {"bus", "check", "varnik", path("empty.txt"), "--address", "0xZZ"},
             "--address"},
            {"bad adapter",
             {"bus", "check", "varnik", path("empty.txt"), "--bus", "spi-1"},
             "--bus"},
            {"auto without writes",
             {"bus", "check", "varnik", path("empty.txt"), "--address", "auto"},
             "no i2c write"},
            {"bad bus address in simulate",
             {"simulate", "varnik", "--frames", "2", "--bus-trace", path("x.txt"), "--bus-address",
              "0x80"},
             "--bus-address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing opens the FIFO for writing, so a plain open for reading would block for good;
        // the tool is expected to name it and stop instead.
        RunOptions options;
        options.seconds = 20;
        const ToolOutcome r = runTool(c.args, options);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

}  // namespace
}  // namespace sensorhost::test
