// SPDX-License-Identifier: Apache-2.0
// The exposure table shows every code a plug-in wrote in its exposure's row: teloma's C code,
// which it writes into gainCodeC, included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_process.h"

namespace sensorhost {
namespace {

using test::runTool;
using test::ToolOutcome;

TEST(ExposureTable, EachRowShowsItsExposuresDigitalCode) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string row;  // the table's row, spaces collapsed
    };
    const Case cases[] = {
            {"teloma C from gainCodeC",
             {"exposure", "teloma", "--gain", "2", "--gain-c", "3"},
             "C - 384 -"},
            {"varnik 3HDR C from digitalGainCodeC",
             {"exposure", "varnik", "--gain", "8", "--gain-b", "2", "--gain-c", "1.5"},
             "C 1.5 256 1"},
            {"brisca has no C", {"exposure", "brisca", "--gain", "2"}, "C - - -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome r = runTool(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::istringstream lines(r.out);
        std::string line;
        std::string found;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string word;
            std::string collapsed;
            while (words >> word) {
                collapsed += (collapsed.empty() ? "" : " ") + word;
            }
            if (collapsed.rfind("C ", 0) == 0) {
                found = collapsed;
                break;
            }
        }
        EXPECT_EQ(found, c.row) << r.out;
    }
}

}  // namespace
}  // namespace sensorhost
