// SPDX-License-Identifier: Apache-2.0
// plot on traces whose lines lack a field it reads, or hold one of the wrong kind: one line
// naming the file, the line and the field, exit 2, never an abort or a read past the record.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tool_process.h"

namespace sensorhost::test {
namespace {

class PlotFieldsTest : public ScratchToolTest {};

TEST_F(PlotFieldsTest, AnExposureLineWithoutItsFieldsIsNamed) {
    // The adjacent literals join into one line, as the format takes one record per line. The four
    // closing braces end result, calculate, out and the record.
    const std::string good =
            R"({"seq": 1, "step": 0, "call": "exposure", "sensor": "varnik", "frame": 1, )"
            R"("in": {"gain": 2.0, "hdr": false}, "out": {"calculate": {"result": )"
            R"({"analogRealGain": 2.0, "lineCount": 1000}}}})";
    struct Case {
        const char* name;
        std::string line;  // the second line of the trace, after a good one
        std::string message;
    };
    // The message gives the path down to the object searched, then the field: a calculate object
    // without its result reads "out.calculate: field "result" missing". Some lines lack more than
    // the field named. The one with sensor 3 has neither in nor out, yet sensor must be reported,
    // so the order in which plot checks fields matters here.
    const Case cases[] = {
            {"no in",
             R"({"call": "exposure", "sensor": "varnik", "frame": 2, "out": {"calculate": )"
             R"({"result": {}}}})",
             "trace.jsonl:2: field \"in\" missing"},
            {"no out", R"({"call": "exposure", "sensor": "varnik", "frame": 2, "in": {}})",
             "trace.jsonl:2: field \"out\" missing"},
            {"out without calculate",
             R"({"call": "exposure", "sensor": "varnik", "frame": 2, "in": {}, "out": {}})",
             "trace.jsonl:2: out: field \"calculate\" missing"},
            {"calculate without result",
             R"({"call": "exposure", "sensor": "varnik", "frame": 2, "in": {}, )"
             R"("out": {"calculate": {}}})",
             "trace.jsonl:2: out.calculate: field \"result\" missing"},
            {"out a string",
             R"({"call": "exposure", "sensor": "varnik", "frame": 2, "in": {}, "out": "x"})",
             "trace.jsonl:2: field \"out\" is a string, expected an object"},
            {"in an array",
             R"({"call": "exposure", "sensor": "varnik", "frame": 2, "in": [], )"
             R"("out": {"calculate": {"result": {}}}})",
             "trace.jsonl:2: field \"in\" is an array, expected an object"},
            {"hdr a number",
             R"({"call": "exposure", "sensor": "varnik", "frame": 2, "in": {"hdr": 1}, )"
             R"("out": {"calculate": {"result": {}}}})",
             "trace.jsonl:2: in: field \"hdr\" is 1, expected true or false"},
            {"sensor a number", R"({"call": "exposure", "sensor": 3, "frame": 2})",
             "trace.jsonl:2: field \"sensor\" is 3, expected a string"},
            {"call a number", R"({"call": 7, "sensor": "varnik", "frame": 2})",
             "trace.jsonl:2: field \"call\" is 7, expected a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string trace = (dir_ / "trace.jsonl").string();
        writeText(trace, good + "\n" + c.line + "\n");
        const ToolOutcome r = run({"plot", trace, "--png", (dir_ / "plot.png").string()});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        // One newline in all means one message: the first bad field ends the run, with no further
        // lines after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(trace + ":2"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The good line alone is drawn.
    const std::string trace = (dir_ / "trace.jsonl").string();
    // This is the same record that stands first in each case above, so exit 0 here shows that the
    // refusals came from the second line.
    writeText(trace, good + "\n");
    const ToolOutcome r = run({"plot", trace, "--png", (dir_ / "plot.png").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace
}  // namespace sensorhost::test
