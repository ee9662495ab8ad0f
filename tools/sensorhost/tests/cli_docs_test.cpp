// SPDX-License-Identifier: Apache-2.0
// The man page, the completions and --help as the command line's definition writes them: every
// exit status and environment variable named, sensors completed, placeholders that read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_process.h"

namespace sensorhost::test {
namespace {

// The text of a man page section: from ".SH NAME" to the next ".SH".
std::string section(const std::string& page, const std::string& name) {
    const size_t at = page.find(".SH " + name + "\n");
    if (at == std::string::npos) {
        return "";
    }
    const size_t end = page.find("\n.SH ", at + 1);
    return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(CliDocs, ManPageNamesEveryExitStatusAndVariable) {
    const ToolOutcome r = runTool({"--generate-man"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const struct {
        const char* section;
        std::vector<std::string> names;
    } cases[] = {
            {"EXIT STATUS",
             {"simulate", "footer decode", "replay --expect", "compare", "check", "--strict",
              "bus check"}},
            {"ENVIRONMENT",
             {"SENSORHOST_QEMU", "QUORLEN_PROPERTY_FILE", "QUORLEN_DEVICE_ROOT", "TMPDIR"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        const std::string text = section(r.out, c.section);
        ASSERT_FALSE(text.empty());
        for (const std::string& name : c.names) {
            std::string roff;  // roff spells '-' as "\-"
            for (char ch : name) {
                roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
            }
            EXPECT_NE(text.find(".B " + roff + "\n"), std::string::npos) << name << "\n" << text;
        }
    }
}

TEST(CliDocs, CompletionOffersTheSensorsAndHelpReadablePlaceholders) {
    const ToolOutcome bash = runTool({"--generate-completion", "bash"});
    ASSERT_EQ(bash.exitCode, 0) << bash.err;
    for (const char* command : {"\"exposure\")", "\"iso\")", "\"sweep\")"}) {
        SCOPED_TRACE(command);
        const size_t at = bash.out.find(command);
        ASSERT_NE(at, std::string::npos);
        const std::string line = bash.out.substr(at, bash.out.find('\n', at) - at);
        EXPECT_NE(line.find("varnik teloma brisca"), std::string::npos) << line;
    }
    // An option's value from the list the option names.
    for (const char* values :
         {"--platform) values=\"android glibc\"",
          "--fault) values=\"late-exposure drop-footer bad-tag bad-offsets zero-gain\""}) {
        EXPECT_NE(bash.out.find(values), std::string::npos) << values;
        const ToolOutcome zsh = runTool({"--generate-completion", "zsh"});
        EXPECT_NE(zsh.out.find(values), std::string::npos) << values;
    }
    const ToolOutcome help = runTool({"--help"});
    EXPECT_NE(help.out.find("--lib-dir DIR[:DIR...]"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("TEXT:"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace sensorhost::test
