// SPDX-License-Identifier: Apache-2.0
// `footer decode DIR` with something other than a file under a dump's name: each is reported
// unreadable (and the run exits 1), never passed over as if the dump were not there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tool_process.h"

namespace sensorhost::test {
namespace {

namespace fs = std::filesystem;

TEST(FooterDecodeUnreadable, WhatLiesUnderADumpNameIsReportedUnreadable) {
    struct Case {
        const char* name;
        const char* file;
        void (*make)(const fs::path& path);
    };
    const Case cases[] = {
            {"a dangling link", "footer_full_0001_2x2.bin",
             [](const fs::path& p) { fs::create_symlink("/nonexistent/footer.bin", p); }},
            {"a FIFO", "footer_full_0002_2x2.bin",
             [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
            {"a link to a FIFO", "footer_thumb_0003_2x2.txt",
             [](const fs::path& p) {
                 ASSERT_EQ(mkfifo((p.string() + ".fifo").c_str(), 0600), 0);
                 fs::create_symlink(p.string() + ".fifo", p);
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char pattern[] = "/tmp/sensorhost_unreadable_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const fs::path dir = pattern;
        c.make(dir / c.file);
        RunOptions options;
        options.seconds = 20;
        const ToolOutcome r = runTool({"--json", "footer", "decode", dir.string()}, options);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        const Json anomalies = r.json().at("anomalies");
        ASSERT_FALSE(anomalies.empty());
        EXPECT_EQ(anomalies[0].at("kind"), "unreadable") << anomalies.dump();
        EXPECT_EQ(fs::path(anomalies[0].at("file").get<std::string>()).filename(), c.file);
        fs::remove_all(dir);
    }
}

}  // namespace
}  // namespace sensorhost::test
