// SPDX-License-Identifier: Apache-2.0
// replay --expect pairs calls by what they are, not where they stand: a step added or removed is
// one difference, and every other call meets its own counterpart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/records/register_names.h"
#include "host/trace/trace_align.h"
#include "tool_process.h"

namespace sensorhost {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::writeText;

// A call list from "kind:sensor:inputs" words.
std::vector<TraceCallKey> keys(const std::vector<std::string>& words) {
    std::vector<TraceCallKey> out;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // The first two colons split the word, so both must be there: in "exp:v:1" a is 3 and b is
        // 5, giving call "exp", sensor "v" and inputs "1". Further colons would stay in the
        // inputs.
        const size_t a = w.find(':');
        const size_t b = w.find(':', a + 1);
        TraceCallKey k;
        k.line = static_cast<uint32_t>(i + 1);
        k.kind = callKind(w.substr(0, a), w.substr(a + 1, b - a - 1));
        // Only a hash of the inputs is kept. Equal text hashes alike within one process, which is
        // enough because both lists are built in the same test.
        k.inputs = std::hash<std::string>()(w.substr(b + 1));
        out.push_back(k);
    }
    return out;
}

// The pairs as "e-a" with "-" for a call of one side only.
std::string pairsText(const std::vector<AlignedPair>& pairs) {
    std::string text;
    for (const AlignedPair& p : pairs) {
        const auto side = [](size_t i) {
            return i == AlignedPair::npos ? std::string("-") : std::to_string(i);
        };
        // The two positions are joined without a separator, so expected 2 with actual 1 reads
        // "21". That stays readable only while the positions printed are single digits. The space
        // goes before each pair but the first, so an empty list gives an empty string.
        text += (text.empty() ? "" : " ") + side(p.expected) + side(p.actual);
    }
    return text;
}

TEST(TraceAlignment, PairsEachCallWithItsCounterpart) {
    struct Case {
        const char* name;
        std::vector<std::string> expected;
        std::vector<std::string> actual;
        // The whole alignment as one string, so the order of the pairs is checked as well. For
        // "one removed" the iso at 1 has no counterpart and the wb at 2 meets the run's 1: "00 1-
        // 21". Where a kind is replaced, the expected call comes first: "1- -1".
        const char* pairs;
    };
    const Case cases[] = {
            {"identical", {"exp:v:1", "iso:b:2"}, {"exp:v:1", "iso:b:2"}, "00 11"},
            {"one removed", {"exp:v:1", "iso:b:2", "wb:v:3"}, {"exp:v:1", "wb:v:3"}, "00 1- 21"},
            {"one added", {"exp:v:1", "wb:v:3"}, {"exp:v:1", "iso:b:2", "wb:v:3"}, "00 -1 12"},
            // The same wb call twice: the one removed is the one whose neighbours are gone.
            {"repeated call, one removed",
             {"wb:v:1", "exp:v:2", "wb:v:1", "iso:t:3"},
             {"wb:v:1", "exp:v:2", "iso:t:3"},
             "00 11 2- 32"},
            // Inputs changed: the same kind of call at the same place, compared as a change.
            {"inputs changed",
             {"exp:v:1", "iso:b:2", "wb:v:3"},
             {"exp:v:1", "iso:b:9", "wb:v:3"},
             "00 11 22"},
            {"a kind replaced by another",
             {"exp:v:1", "iso:b:2", "wb:v:3"},
             {"exp:v:1", "mode:v:2", "wb:v:3"},
             "00 1- -1 22"},
            {"removed at the start and added at the end",
             {"exp:v:1", "iso:b:2", "wb:v:3"},
             {"iso:b:2", "wb:v:3", "mode:v:4"},
             "0- 10 21 -2"},
            {"both empty", {}, {}, ""},
            {"golden empty", {}, {"exp:v:1"}, "-0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pairsText(alignTraces(keys(c.expected), keys(c.actual))), c.pairs);
    }
}

// Beyond the edit bound the middle is paired by position, each call only with its own kind.
TEST(TraceAlignment, FarApartTracesFallBackToPositionWithinKinds) {
    std::vector<std::string> e;
    std::vector<std::string> a;
    for (size_t i = 0; i < kMaxAlignEdits; ++i) {
        // Inputs "0" against "x0", "1" against "x1" and so on: no call equals one in the other
        // list, so the differences grow with the length, which is kMaxAlignEdits.
        e.push_back("exp:v:" + std::to_string(i));
        // Position 7 differs in kind as well, so it cannot be paired by position and must come out
        // as two one-sided entries.
        a.push_back(i == 7 ? "iso:v:x" : "exp:v:x" + std::to_string(i));
    }
    const auto pairs = alignTraces(keys(e), keys(a));
    // One entry per position plus one more for the split at 7. The test stops here on another
    // size, since the next line reads entries up to index 9.
    ASSERT_EQ(pairs.size(), kMaxAlignEdits + 1);
    // The split shifts what follows by one: entries 7 and 8 are the two halves of position 7, and
    // entry 9 is position 8.
    EXPECT_EQ(pairsText({pairs[0], pairs[7], pairs[8], pairs[9]}), "00 7- -7 88");
}

// Fixture for running replay on edited copies of the example. The tests read from examples_ and
// data_ and write only into dir_.
class ReplayAlignTest : public test::ScratchToolTest {
  protected:
    void SetUp() override {
        ScratchToolTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the outcome is
        // asked for here before dir_ is used.
        ASSERT_FALSE(HasFatalFailure());
        // Edited scenarios are written to dir_, so the map is put beside them just as it lies
        // beside basic.json in the examples.
        fs::copy_file(examples_ + "/group_hold_map.json", dir_ / "group_hold_map.json");
    }

    const std::string examples_ = SENSORHOST_EXAMPLES_DIR;
    const std::string data_ = QUORLEN_TEST_DATA_DIR;
};

TEST_F(ReplayAlignTest, AStepAddedOrRemovedIsOneDifference) {
    const Json scenario = Json::parse(readText(examples_ + "/basic.json"));
    const std::string golden = readText(data_ + "/basic.golden.jsonl");
    std::vector<std::string> goldenLines;
    // Each entry keeps its newline, so the lines can be joined again as they were. The loop relies
    // on the text ending in a newline.
    for (size_t at = 0; at < golden.size();) {
        const size_t end = golden.find('\n', at);
        goldenLines.push_back(golden.substr(at, end - at + 1));
        at = end + 1;
    }
    // Line numbers are 1-based here: withoutLine(14) leaves out goldenLines[13] and joins the rest
    // unchanged.
    const auto withoutLine = [&](size_t line) {
        std::string text;
        for (size_t i = 0; i < goldenLines.size(); ++i) {
            text += i + 1 == line ? "" : goldenLines[i];
        }
        return text;
    };
    struct Expected {
        const char* kind;
        int step;  // the golden step, or the run's for an extra call
        const char* call;
    };
    struct Case {
        const char* name;
        std::vector<size_t> stepsRemoved;  // 0-based, of the scenario
        Json stepAdded;                    // inserted before step 11 (0-based 10) when not null
        std::string goldenText;
        std::vector<Expected> differences;
        // Steps of either side count: with a scenario step removed the total is 19, the same as
        // with the scenario untouched, and an added step makes it 20.
        int steps;
        int differingSteps;
    };
    const Json addedIso = {{"call", "iso"}, {"sensor", "varnik"}, {"value", 400}};
    const Case cases[] = {
            {"fifth step removed", {4}, nullptr, golden, {{"missing", 5, "iso brisca"}}, 19, 1},
            {"one step removed, one added",
             {4},
             addedIso,
             golden,
             {{"missing", 5, "iso brisca"}, {"extra", 11, "iso varnik"}},
             20,
             2},
            {"the first step removed",
             {0},
             nullptr,
             golden,
             {{"missing", 1, "exposure varnik"}},
             19,
             1},
            // Step 12 repeats step 7's white balance: removing it leaves step 7 paired with 7.
            {"a repeated step removed",
             {11},
             nullptr,
             golden,
             {{"missing", 12, "wb varnik"}},
             19,
             1},
            {"a golden line deleted",
             {},
             nullptr,
             withoutLine(14),
             {{"extra", 14, "property"}},
             19,
             1},
            {"a call of a frames step deleted from the golden trace",
             {},
             nullptr,
             withoutLine(23),
             {{"extra", 19, "iso varnik"}},
             19,
             1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json s = scenario;
        // Erasing from the back keeps the smaller indices valid, so stepsRemoved must be in
        // ascending order.
        for (auto it = c.stepsRemoved.rbegin(); it != c.stepsRemoved.rend(); ++it) {
            s["steps"].erase(*it);
        }
        if (!c.stepAdded.is_null()) {
            // The insertion follows the removal, so 10 counts in the shortened list: with golden
            // step 5 gone, index 10 holds golden step 12. The new call goes before it and becomes
            // the run's step 11, the number its "extra" difference carries.
            s["steps"].insert(s["steps"].begin() + 10, c.stepAdded);
        }
        writeText(dir_ / "edited.json", s.dump());
        writeText(dir_ / "golden.jsonl", c.goldenText);
        const auto r = run({"--json", "replay", (dir_ / "edited.json").string(), "--expect",
                            (dir_ / "golden.jsonl").string()});
        ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
        const Json j = r.json();
        ASSERT_EQ(j["differences"].size(), c.differences.size()) << j["differences"].dump(1);
        for (size_t i = 0; i < c.differences.size(); ++i) {
            const Json& d = j["differences"][i];
            EXPECT_EQ(d["kind"], c.differences[i].kind) << d.dump();
            EXPECT_EQ(d["step"], c.differences[i].step) << d.dump();
            EXPECT_EQ(d["call"], c.differences[i].call) << d.dump();
        }
        EXPECT_EQ(j["steps"], c.steps);
        EXPECT_EQ(j["differingSteps"], c.differingSteps);
    }
}

// A changed register value after a removed step is labelled from the sheet of its own call.
TEST_F(ReplayAlignTest, RegistersAfterARemovedStepAreNamedFromTheirOwnCall) {
    Json s = Json::parse(readText(examples_ + "/basic.json"));
    s["steps"].erase(4);
    writeText(dir_ / "edited.json", s.dump());
    std::string golden = readText(data_ + "/basic.golden.jsonl");
    const std::string from = R"("addr":"0x0D84","addrSize":2,"dataSize":2,"auxWord":0,"data":256)";
    // The inner search starts at the first record of step 7, so the same register written in an
    // earlier step is not the one changed. If either text is missing, the result is npos, which
    // the next line catches.
    const size_t at = golden.find(from, golden.find("\"step\":7,"));
    ASSERT_NE(at, std::string::npos);
    golden.replace(at, from.size(),
                   R"("addr":"0x0D84","addrSize":2,"dataSize":2,"auxWord":0,"data":257)");
    writeText(dir_ / "golden.jsonl", golden);
    const auto r = run({"--json", "replay", (dir_ / "edited.json").string(), "--expect",
                        (dir_ / "golden.jsonl").string()});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const Json d = r.json()["differences"];
    ASSERT_EQ(d.size(), 2u) << d.dump(1);
    EXPECT_EQ(d[0]["kind"], "missing");
    EXPECT_EQ(d[1]["kind"], "changed");
    EXPECT_EQ(d[1]["call"], "wb varnik");
    // The golden trace's number: with step 5 removed, the same call is the run's step 6.
    EXPECT_EQ(d[1]["step"], 7);
    EXPECT_EQ(d[1]["register"]["address"], "0x0D84");
    EXPECT_EQ(d[1]["register"]["name"], registerName("varnik", 0x0D84));
    EXPECT_FALSE(d[1]["register"]["name"].is_null());
    EXPECT_EQ(d[1]["expected"], 257);
    EXPECT_EQ(d[1]["actual"], 256);
}

TEST_F(ReplayAlignTest, WithoutOptionsReplayPrintsOneLinePerCall) {
    const auto r = run({"replay", examples_ + "/basic.json"});
    // A scenario with a failing call still replays with exit code 0: the tone-curve row below
    // shows such a call in this same output.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct Row {
        const char* name;
        const char* text;
    };
    const Row rows[] = {
            {"header", "seq      step call        sensor  result"},
            {"exposure codes and list", "analog 105, digital 257, lines 1000; 4 registers"},
            {"sensitivity", "iso 123"},
            {"property", "persist.vendor.camera.3HDR.enable = 0"},
            {"footer", "primary present, secondary present, thumbnail 3072 samples"},
            {"a frame of a frames step", "19/3 exposure    brisca  analog 240, digital 3200"},
            {"a call that fails", "tone-curve  varnik  returned 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(r.out.find(row.text), std::string::npos) << r.out;
    }
    // Three library lines, title, header and 27 calls: one screen.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 32) << r.out;
    // A longer run stays on the screen: the first calls listed, the rest counted.
    writeText(dir_ / "frames.json", R"({"steps": [{"call": "frames", "first": 1, "last": 30,
        "gain": {"from": 1, "to": 100}, "lines": 800,
        "exposures": [{"sensor": "varnik", "iso": true}, {"sensor": "brisca"}]}]})");
    // Each of the 30 frames makes three calls, exposure and iso for varnik and exposure for
    // brisca, 90 in all. Forty are listed and 50 counted. Call 40 is 13 * 3 + 1, the first of
    // frame 14, hence "1/14 exposure    varnik".
    const auto frames = run({"replay", (dir_ / "frames.json").string()});
    ASSERT_EQ(frames.exitCode, 0) << frames.err;
    EXPECT_NE(frames.out.find("     40      1/14 exposure    varnik"), std::string::npos)
            << frames.out;
    EXPECT_EQ(frames.out.find("     41 "), std::string::npos) << frames.out;
    EXPECT_NE(frames.out.find("  ... and 50 more calls (--trace FILE writes every call)\n"),
              std::string::npos)
            << frames.out;
}

}  // namespace
}  // namespace sensorhost
