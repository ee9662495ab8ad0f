// SPDX-License-Identifier: Apache-2.0
// The warnings of a call's answer, on the real plug-ins: each finding a device would meet is
// reported with its code and register, and an answer that fits the device carries none.
#include "host/records/warnings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "host/plugin/calls.h"

namespace sensorhost {
namespace {

// Runs a table of exposure and white-balance calls against named sensor plug-ins and compares the
// warnings drawn from each record with the expected list. A case holds its call as a function,
// which the loop runs once it has opened a session and picked the plug-in. Codes and registers are
// matched by position, so the order of warnings is part of what is checked. A second test covers
// the text form on hand-built warnings, without a plug-in.
struct Expected {
    std::string code;
    std::string reg;  // "" when the warning names no register
};

struct Case {
    const char* name;
    const char* sensor;
    std::function<Json(Plugin&)> call;
    std::vector<Expected> warnings;  // in order
};

// With frameLength left at 0 the frame is not fixed by the caller: on varnik, 70000 lines are then
// expected to overflow frame_length_lines as well as the integration register.
ExposureInput exposure(float gain, uint32_t lines, uint32_t frameLength = 0) {
    ExposureInput in;
    in.gain = gain;
    in.lines = lines;
    in.frameLength = frameLength;
    return in;
}

// Only the second and third line counts are set here; the first keeps the ExposureInput default.
ExposureInput hdr(float a, float b, float c) {
    ExposureInput in;
    in.gain = a;
    in.gainB = b;
    in.gainC = c;
    in.linesB = 500;
    in.linesC = 100;
    in.hdr = true;
    return in;
}

TEST(Warnings, EachFindingOnceWithItsRegister) {
    // The numbers sit on either side of a limit. A 16-bit register holds at most 65535, so 70000
    // lines are too wide on varnik, while teloma's halved 35000 fit. On brisca a 1500-line frame
    // accepts 1496 lines but not 1497, which puts the margin at 4.
    const Case cases[] = {
            {"fits the device",
             "varnik",
             [](Plugin& p) { return callExposure(p, exposure(3.3f, 1000)); },
             {}},
            {"3HDR gains realised",
             "varnik",
             [](Plugin& p) { return callExposure(p, hdr(8.0f, 2.0f, 1.5f)); },
             {}},
            {"teloma's halved long lines fit",
             "teloma",
             [](Plugin& p) { return callExposure(p, exposure(2.0f, 70000)); },
             {}},
            {"lines too wide for 16 bits",
             "varnik",
             [](Plugin& p) { return callExposure(p, exposure(2.0f, 70000)); },
             {{"value-too-wide", "frame_length_lines"},
              {"value-too-wide", "coarse_integration_time"}}},
            {"integration longer than the frame",
             "varnik",
             [](Plugin& p) { return callExposure(p, exposure(2.0f, 2000, 1500)); },
             {{"integration-exceeds-frame", "coarse_integration_time"}}},
            {"integration inside the frame but within the margin",
             "brisca",
             [](Plugin& p) { return callExposure(p, exposure(2.0f, 1497, 1500)); },
             {{"integration-exceeds-frame", "coarse_integration_time"}}},
            {"integration exactly the margin short of the frame",
             "brisca",
             [](Plugin& p) { return callExposure(p, exposure(2.0f, 1496, 1500)); },
             {}},
            {"gain 0: zero digital code, NaN ISP gain",
             "varnik",
             [](Plugin& p) { return callExposure(p, exposure(0.0f, 1000)); },
             {{"digital-code-zero", "digital_gain"}, {"isp-gain-unusable", ""}}},
            {"3HDR beyond what the common analog gain reaches",
             "varnik",
             [](Plugin& p) { return callExposure(p, hdr(300.0f, 40.0f, 4.0f)); },
             {{"gain-not-realised", ""},
              {"hdr-ratio-not-realised", ""},
              {"hdr-ratio-not-realised", ""}}},
            {"white-balance code too wide",
             "varnik",
             [](Plugin& p) { return callWhiteBalance(p, 300.0f, 1.0f, 1.0f); },
             {{"value-too-wide", "wb_gain0"}}},
            {"white balance that fits",
             "teloma",
             [](Plugin& p) { return callWhiteBalance(p, 1.5f, 2.0f, 2.5f); },
             {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case keeps one call's plug-in state out of the next.
        Session session(SessionOptions{{QUORLEN_PLUGIN_DIR}, "", ""});
        const Json record = withNamedRegisters(c.call(session.plugin(c.sensor)));
        const Warnings warnings = recordWarnings(record);
        // This check is fatal because the loop below indexes warnings by the expected count. A
        // mismatch ends the whole test, so later cases do not run.
        ASSERT_EQ(warnings.size(), c.warnings.size()) << warnings.dump(2);
        for (size_t i = 0; i < c.warnings.size(); ++i) {
            EXPECT_EQ(warnings[i]["code"], c.warnings[i].code) << warnings.dump(2);
            // A missing register key reads as an empty string, which is how the table marks a
            // warning without one.
            EXPECT_EQ(warnings[i].value("register", std::string()), c.warnings[i].reg)
                    << warnings.dump(2);
            // The wording is left free; a message only has to be present and not empty.
            EXPECT_FALSE(warnings[i]["message"].get<std::string>().empty());
        }
    }
}

TEST(Warnings, TextLinesFollowTheAnswer) {
    const Json warnings = Json::array(
            {{{"code", "a"}, {"message", "first"}}, {{"code", "b"}, {"message", "second"}}});
    EXPECT_EQ(warningLines(warnings), "warning: first\nwarning: second\n");
    // No warnings must give no text at all, not even a newline.
    EXPECT_EQ(warningLines(Json::array()), "");
}

}  // namespace
}  // namespace sensorhost
