// SPDX-License-Identifier: Apache-2.0
// The decoding beside an answer, on the real plug-ins: the page of every write after a page
// register, white-balance codes as the gains they give (the mode's scaling visible), and a mode
// switch from one mode to another with the mode register's value named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command.h"
#include "host/plugin/calls.h"
#include "host/records/record_decode.h"

namespace sensorhost {
namespace {

// Checks the decoded form of a plug-in's answer, both as JSON and as text lines. Each test opens a
// session on the built plug-ins, makes a call, passes the result through withNamedRegisters and
// then decodedRecord, and reads the record. Where a case needs an earlier mode, the switch is made
// on the same plug-in before the call under test. Floats are rebuilt from their printed bits, so
// no decimal rounding enters the comparisons.
float f32(const Json& f) {
    return floatFromBits(
            static_cast<uint32_t>(std::stoul(f["bits"].get<std::string>(), nullptr, 16)));
}

TEST(Decode, PagesOfTheToneCurveWrites) {
    Session session(SessionOptions{{QUORLEN_PLUGIN_DIR}, "", ""});
    const Json record = decodedRecord(
            withNamedRegisters(callToneCurve(session.plugin("varnik"), 15500, -5, {0, 0, 0})), 0);
    // Expected page by entry index, nullptr meaning that the entry has no "page" key. Entry 0
    // leads to page 0x2000 for entries 1 to 5, entry 6 to 0x2001 for 7 and 8, and entry 9 has
    // none.
    const std::vector<const char*> pages = {nullptr,  "0x2000", "0x2000", "0x2000", "0x2000",
                                            "0x2000", nullptr,  "0x2001", "0x2001", nullptr};
    const Json& entries = record["out"]["list"]["entries"];
    // Stops the test on a length mismatch, since the loop indexes the entries by the expected
    // list.
    ASSERT_EQ(entries.size(), pages.size()) << entries.dump(2);
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        // A page write itself carries no page: it sets the next ones'.
        if (pages[i] == nullptr) {
            EXPECT_FALSE(entries[i].contains("page")) << entries[i].dump();
        } else {
            EXPECT_EQ(entries[i]["page"], pages[i]) << entries[i].dump();
        }
    }
    // The text folds neighbouring entries on one page into a range, with the same zero-based
    // numbers as the list above.
    EXPECT_NE(decodedLines(record).find("#1-#5 0x2000, #7-#8 0x2001"), std::string::npos)
            << decodedLines(record);
}

TEST(Decode, WhiteBalanceCodesAsGains) {
    struct Case {
        const char* name;
        const char* sensor;
        int sensorMode;  // switched first; -1 for none
        float gains[3];
        uint32_t codes[3];
        // The gain each code stands for, code / 256: 268 / 256 = 1.046875 and 332 / 256 =
        // 1.296875. With scaling it differs from the requested gain, so the two are checked apart.
        float realised[3];
    };
    const Case cases[] = {
            {"varnik unscaled in mode 0",
             "varnik",
             -1,
             {1.5f, 1.0f, 1.0f},
             {384, 256, 256},
             {1.5f, 1.0f, 1.0f}},
            {"varnik in 3HDR scales the first and third",
             "varnik",
             2,
             {1.5f, 1.0f, 1.0f},
             {268, 256, 332},
             {1.046875f, 1.0f, 1.296875f}},
            {"teloma never scales",
             "teloma",
             -1,
             {1.5f, 2.0f, 0.5f},
             {384, 512, 128},
             {1.5f, 2.0f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, because a row with -1 expects the mode at load and not one
        // set by an earlier row.
        Session session(SessionOptions{{QUORLEN_PLUGIN_DIR}, "", ""});
        Plugin& plugin = session.plugin(c.sensor);
        // Without this check the -1 would be cast to uint8_t and ask for mode 255.
        if (c.sensorMode >= 0) {
            callModeSwitch(plugin, static_cast<uint8_t>(c.sensorMode));
        }
        const Json record = decodedRecord(
                withNamedRegisters(callWhiteBalance(plugin, c.gains[0], c.gains[1], c.gains[2])),
                c.sensorMode);
        const Json& wb = record["whiteBalance"];
        ASSERT_EQ(wb.size(), 3u) << record.dump(2);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(wb[i]["code"], c.codes[i]) << wb[i].dump();
            EXPECT_EQ(f32(wb[i]["requested"]), c.gains[i]);
            EXPECT_EQ(f32(wb[i]["gain"]), c.realised[i]);
        }
    }
}

TEST(Decode, ModeSwitchFromTo) {
    struct Case {
        const char* name;
        int before;  // switched first; -1 for none
        uint8_t to;
        std::string text;
    };
    // Mode 5 is expected as a bare number, with no name in brackets. The last row asks for the
    // mode already in force, and its text ends without a sensor_mode value.
    const Case cases[] = {
            {"into 3HDR from load", -1, 2,
             "mode 0 (2x2) \u2192 2 (3HDR), sensor_mode 0x0101 (3HDR)"},
            {"out of 3HDR", 2, 5, "mode 2 (3HDR) \u2192 5, sensor_mode 0x0100 (not 3HDR)"},
            {"no change", -1, 0, "mode 0 (2x2) \u2192 0 (2x2): the same mode, nothing to write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(SessionOptions{{QUORLEN_PLUGIN_DIR}, "", ""});
        Plugin& plugin = session.plugin("varnik");
        if (c.before >= 0) {
            callModeSwitch(plugin, static_cast<uint8_t>(c.before));
        }
        // The second argument is the mode before the call: 0 when nothing was switched, matching
        // the "mode 0 (2x2)" those rows expect.
        const Json record = decodedRecord(withNamedRegisters(callModeSwitch(plugin, c.to)),
                                          c.before < 0 ? 0 : c.before);
        EXPECT_EQ(record["modeChange"]["to"], c.to);
        EXPECT_NE(decodedLines(record).find(c.text), std::string::npos) << decodedLines(record);
    }
}

}  // namespace
}  // namespace sensorhost
