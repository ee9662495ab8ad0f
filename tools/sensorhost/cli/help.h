// SPDX-License-Identifier: Apache-2.0
// What the help pages and errors teach: each page's examples, the subcommand list a bare command
// answers with, the subcommand a command line names (for "see sensorhost help SUBCOMMAND"), and
// the one shape of an error in text and under --json.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace sensorhost {

// Global options that take a value: the word after one is never a subcommand.
bool globalOptionTakesValue(const std::string& arg);

// "footer decode" for `sensorhost --json footer decode x.bin`, "" when no subcommand is named.
// Global options' values are skipped, as the parser does.
std::string subcommandPath(const CLI::App& app, const std::vector<std::string>& args);

// The subcommands of `app`, one line each: "  NAME  DESCRIPTION".
std::string subcommandList(const CLI::App& app);

// A page's example command lines ("" for the top level).
std::vector<std::string> helpExampleLines(const std::string& path);

// The "Examples:" block of a page ("" for the top level: "sensorhost"), one to three lines.
std::string helpExamples(const std::string& path);

// Every page's footer: its examples, then `globalText`.
void addHelpFooters(CLI::App& app, const std::string& globalText);

struct ErrorReport {
    std::string message;
    std::string option;  // the option the error is about, "" when none
    std::string path;    // the file the error is about, "" when none
};

// The option an error message is about: a leading "--name:" or a quoted "--name".
std::string optionOfMessage(const std::string& message);

// One error on stderr: "sensorhost: MESSAGE" or, under --json, {"error": {"message", "option"?,
// "path"?}} on one line. Returns `exitCode`.
int reportError(bool json, const ErrorReport& error, int exitCode);

// Whether a command line asks for JSON (--json before a "--").
bool wantsJson(const std::vector<std::string>& args);

}  // namespace sensorhost
