// SPDX-License-Identifier: Apache-2.0
// Errors end to end: every bad input is one line on stderr and a non-zero exit, never a crash;
// a mistyped name gets the nearest known one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_test.h"
#include "host/io/json_values.h"

namespace sensorhost {
namespace {

namespace fs = std::filesystem;

using test::readText;
using test::ToolOutcome;
using test::writeText;

// Writes damaged and oversized inputs into dir_ first, then runs the tool once per table row and
// holds each run to the same four checks: exit status 2, the row's message, the "sensorhost: "
// prefix and a single newline on stderr. The rows share the files, so changing one file can change
// what several rows test: fifo.json, for instance, serves as scenario, property file and output
// path.
TEST_F(CliTest, ErrorsAreOneLineAndANonZeroExit) {
    // A whole footer dump, from which the damaged ones are made by one change each. The rest of
    // the bytes stay as they were, so a row fails for the damage its name tells of and not for
    // something else.
    const std::string fixture =
            readText(std::string(QUORLEN_TEST_DATA_DIR) + "/sensorhost_footer_0100.bin");
    // 400 bytes (0x190) still reach past the tag at 0x100, so the expected "truncated footer" has
    // to come from the length and not from the tag.
    writeText(dir_ / "truncated.bin", fixture.substr(0, 400));
    // Cut at 0x3000, inside the thumbnail planes: plane 1 starts at 0x2000, before the cut, so it
    // is refused for where it ends. The row expects plane 1 to be named, which also means that the
    // checks before it passed on this shortened file.
    writeText(dir_ / "short_planes.bin", fixture.substr(0, 0x3000));
    std::string wrongTag = fixture;
    // Swaps the two tag bytes and leaves the length alone. The tag then reads 0x0DF0, the value in
    // the expected message, where the untouched fixture reads 0xF00D.
    std::swap(wrongTag[0x100], wrongTag[0x101]);
    writeText(dir_ / "wrong_tag.bin", wrongTag);
    writeText(dir_ / "bad.json", "{\"steps\": [ {\"call\": \"exposure\", }");
    // Valid JSON with a call name the tool doesn't have, so the parser accepts it and the error
    // comes from reading the step.
    writeText(dir_ / "unknown_call.json",
              R"({"steps": [{"call": "teleport", "sensor": "varnik"}]})");
    // The expected message counts in two ways: "step 1" is one-based for the reader, while the
    // JSON path "$.steps[0]" is zero-based.
    writeText(dir_ / "missing_gain.json",
              R"({"steps": [{"call": "exposure", "sensor": "varnik"}]})");
    // A scenario with nothing wrong in it. Rows that test a golden or a trace path replay this
    // one, so the only thing left to refuse is the other file.
    writeText(dir_ / "ok.json",
              R"({"steps": [{"call": "iso", "sensor": "varnik", "value": 100}]})");
    writeText(dir_ / "golden.jsonl", "{\"seq\": 1}\nnot json\n");
    writeText(dir_ / "not_a_plugin.so", "plain text");
    // Hostile inputs: nesting far beyond any scenario or trace, files that are not regular files
    // or are larger than any file of their kind, values beyond their fields' ranges.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // 200000 nested arrays against a limit of 64 levels. A parser that recursed once per level
    // without a limit could run out of stack here and die by a signal instead of printing its
    // line.
    writeText(dir_ / "deep.json", "{\"steps\": " + deep + "}");
    // The same nesting as a field of one golden line, since a golden trace is read line by line
    // and its message carries the line number as well.
    writeText(dir_ / "deep.jsonl", "{\"seq\": 1, \"in\": " + deep + "}\n");
    // Opening a FIFO normally blocks until the other end is opened, and nothing here opens it, so
    // a tool that simply opened this path would hang the test. ASSERT, because the rows that use
    // it as input or output mean nothing if it wasn't created.
    ASSERT_EQ(mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);
    fs::create_directory(dir_ / "dir.json");
    // The file has to exist before resize_file, which changes the size of an existing file and
    // throws on a missing one. The result is 1048577 bytes, the number in the expected message.
    writeText(dir_ / "huge.bin", "");
    fs::resize_file(dir_ / "huge.bin", (1u << 20) + 1);  // sparse: one byte over the bound
    // Puts a valid iso step in front of the bad one, so the bad step is "step 2" in messages and
    // "$.steps[1]" in JSON paths. An error that always named the first step would be caught by
    // this.
    auto scenario = [&](const char* file, const std::string& step) {
        writeText(dir_ / file,
                  "{\"steps\": [{\"call\": \"iso\", \"sensor\": \"varnik\", \"value\": 1}, " +
                          step + "]}");
    };
    // /dev/zero has no end, so a tool that read the file before looking at its type would not
    // finish this step.
    scenario("footer_zero.json", R"({"call": "footer", "file": "/dev/zero"})");
    scenario("footer_dir.json", R"({"call": "footer", "file": "dir.json"})");
    // 18446744073709551615 is 2^64 - 1. Cut to 32 bits it becomes 4294967295, which is within the
    // field's range, so the row passes only if the range is checked before the value is narrowed.
    scenario(
            "wide_lines.json",
            R"({"call": "exposure", "sensor": "varnik", "gain": 1, "lines": 18446744073709551615})");
    // 70000 cut to 16 bits would be 4464, a plausible parameter. The bad value sits in the middle
    // of the array so that the message must carry its index, params[1].
    scenario("wide_params.json",
             R"({"call": "tone-curve", "sensor": "varnik", "ratio": 1, "level": 0,
                 "params": [0, 70000, 0]})");
    // In a single byte 300 would wrap to 44, and the call would go ahead with a mode nobody asked
    // for.
    scenario("wide_mode.json", R"({"call": "mode", "sensor": "varnik", "mode": 300})");
    // The text inside the quotes is a fine number, but the JSON type is a string: the field must
    // refuse it and not convert it.
    scenario("string_gain.json", R"({"call": "exposure", "sensor": "varnik", "gain": "2"})");
    scenario("empty_override.json",
             R"({"call": "iso", "sensor": "varnik", "value": 1, "override": ""})");
    // 1e300 is a normal double and passes the JSON parser. It is the float field, which ends near
    // 3.4e38, that can't hold it.
    scenario("float_gain.json", R"({"call": "exposure", "sensor": "varnik", "gain": 1e300})");
    // Stored in an unsigned 32-bit field, -1 would turn into 4294967295. The expected path goes
    // through an object and an array, $.steps[1].map.preSettings[0].data.
    scenario("wide_map.json", R"({"call": "exposure", "sensor": "varnik", "gain": 1,
                                  "map": {"preSettings": [{"addr": 1, "data": -1}]}})");
    // 65536 is the first value past 16 bits and would wrap to 0.
    scenario("wide_thumb.json",
             R"({"call": "footer", "generate": {"thumb": {"params": [64, 48, 0, 65536]}}})");
    // Frames 0 to 65535 are 65536 frames. The limit of 250000 calls is passed only at four calls a
    // frame or more (4 x 65536 = 262144, while 3 x 65536 = 196608), so dropping an exposure, the
    // iso flag or the footer from this step could bring it under the limit and make the replay
    // really run.
    scenario("endless_frames.json",
             R"({"call": "frames", "first": 0, "last": 65535, "gain": 1,
                 "exposures": [{"sensor": "varnik", "iso": true}, {"sensor": "brisca"}],
                 "footer": {}})");
    // Left without its closing brace on purpose: the loop adds keys to it, and each of the two
    // files below closes it in its own way.
    std::string manyKeys = "{\"steps\": []";
    // The numbered keys are all different, so they stay 300000 separate members even in a parser
    // that merges duplicates. The limit in the expected message is 10000 keys.
    for (int i = 0; i < 300000; ++i) {
        manyKeys += ", \"k" + std::to_string(i) + "\": 1";
    }
    writeText(dir_ / "many_keys.json", manyKeys + "}");
    writeText(dir_ / "many_keys.jsonl", manyKeys + "}\n");
    writeText(
            dir_ / "huge_number.json",
            "{\"steps\": [\n  {\"call\": \"exposure\", \"sensor\": \"varnik\", \"gain\": 1e400}]}");
    // The number starts at column 17 of the second line, counted from its minus sign, which gives
    // the expected ":2:17:". The first line is valid, so the line number isn't just the default.
    writeText(dir_ / "huge_number.jsonl", "{\"seq\": 1}\n{\"seq\": 2, \"x\": -1e999}\n");
    // The leading 0 and the 2^20 added by the loop make 1048577 numbers, one more than the 1048576
    // values a line may hold.
    std::string manyValues = "{\"seq\": [0";
    for (int i = 0; i < (1 << 20); ++i) {
        manyValues += ",0";
    }
    writeText(dir_ / "many_values.jsonl", manyValues + "]}\n");
    writeText(dir_ / "huge.json", "");
    // 64 MiB is 67108864 bytes, so the file has 67108865, as the expected message says. Being
    // refused by its size, it doesn't have to be read.
    fs::resize_file(dir_ / "huge.json", (uint64_t{64} << 20) + 1);  // sparse: one byte over
    fs::create_directories(dir_ / "cut");
    fs::create_directories(dir_ / "empty");
    // A build without teloma.
    fs::create_directories(dir_ / "no_teloma");
    // The properties library is copied too, so that what the directory lacks is teloma and nothing
    // else. The compare rows then fail for the missing sensor and not for a library the other two
    // may need.
    for (const char* file : {"com.quorlen.sensor.varnik.so", "com.quorlen.sensor.brisca.so",
                             "libquorlen_properties.so"}) {
        fs::copy_file(fs::path(QUORLEN_PLUGIN_DIR) / file, dir_ / "no_teloma" / file);
    }
    // The cut file keeps the plug-in's real name, so the lookup by sensor finds it in --lib-dir
    // and the error is about its contents ("truncated"), not "not found in".
    writeText(dir_ / "cut" / "com.quorlen.sensor.varnik.so",
              readText(std::string(QUORLEN_PLUGIN_DIR) + "/com.quorlen.sensor.varnik.so")
                      .substr(0, 4096));

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;  // part of the one stderr line
        // Extra KEY=VALUE settings for the tool's environment. The default lets a row leave them
        // out; the two property file rows use them, since a variable and not an argument names
        // their file.
        std::vector<std::string> env = {};
    };
    const std::string d = dir_.string();
    // A good description, so that the rows writing a footer get as far as the output path, which
    // is what they test.
    const std::string footerDescription =
            std::string(QUORLEN_TEST_DATA_DIR) + "/sensorhost_footer_0100.json";
    const Case cases[] = {
            {"unknown sensor", {"info", "nosuch"}, "unknown sensor 'nosuch'"},
            {"missing library",
             {"--lib-dir", d, "info", "varnik"},
             "com.quorlen.sensor.varnik.so not found in"},
            {"not a plug-in", {"info", "/lib/x86_64-linux-gnu/libc.so.6"}, "not a sensor plug-in"},
            {"not a library", {"info", d + "/not_a_plugin.so"}, "not_a_plugin.so"},
            {"missing file", {"info", d + "/none.so"}, "no such library file"},
            {"empty slot",
             {"wb", "brisca", "1", "1", "1"},
             "slot FillAutoWhiteBalanceSettings (+28) is empty"},
            {"empty slot mode",
             {"exposure", "teloma", "--gain", "2", "--sensor-mode", "2"},
             "slot ModeSwitchingSettings (+60) is empty"},
            {"truncated footer", {"footer", "decode", d + "/truncated.bin"}, "truncated footer"},
            {"area outside",
             {"footer", "decode", d + "/short_planes.bin"},
             "thumbnail plane 1 (offset 0x2000"},
            {"wrong tag",
             {"footer", "decode", d + "/wrong_tag.bin"},
             "wrong_tag.bin: not a varnik footer (tag 0x0DF0"},
            {"not a footer at all",
             {"footer", "decode", d + "/bad.json"},
             "bad.json: truncated footer"},
            {"missing footer", {"footer", "decode", d + "/none.bin"}, "cannot open"},
            {"malformed scenario", {"replay", d + "/bad.json"}, "not valid JSON at line 1"},
            {"unknown call", {"replay", d + "/unknown_call.json"}, "unknown call \"teleport\""},
            {"missing field",
             {"replay", d + "/missing_gain.json"},
             "step 1 (exposure): $.steps[0]: missing \"gain\""},
            {"malformed golden",
             {"replay", d + "/ok.json", "--expect", d + "/golden.jsonl"},
             "golden.jsonl: line 2: not valid JSON"},
            {"bad option", {"exposure", "varnik"}, "--gain is required"},
            {"bad prop", {"--prop", "novalue", "iso", "varnik", "1"}, "expected KEY=VALUE"},
            {"deep scenario",
             {"replay", d + "/deep.json"},
             "nested deeper than 64 levels at line 1"},
            {"deep golden",
             {"replay", d + "/ok.json", "--expect", d + "/deep.jsonl"},
             "deep.jsonl: line 1: nested deeper than 64 levels"},
            {"device footer",
             {"footer", "decode", "/dev/zero"},
             "/dev/zero: is a character device"},
            {"device scenario", {"replay", "/dev/zero"}, "/dev/zero: is a character device"},
            {"FIFO scenario", {"replay", d + "/fifo.json"}, "fifo.json: is a FIFO"},
            {"directory scenario", {"replay", d + "/dir.json"}, "dir.json: is a directory"},
            {"directory golden",
             {"replay", d + "/ok.json", "--expect", d + "/dir.json"},
             "dir.json: is a directory; a golden trace must be a regular file"},
            {"footer over the bound",
             {"footer", "decode", d + "/huge.bin"},
             "1048577 bytes; a footer file holds at most 1 MiB"},
            {"device footer step",
             {"replay", d + "/footer_zero.json"},
             "step 2 (footer): /dev/zero: is a character device"},
            {"directory footer step", {"replay", d + "/footer_dir.json"}, "is a directory"},
            {"property file device",
             {"iso", "varnik", "100"},
             "QUORLEN_PROPERTY_FILE: /dev/zero: is a character device",
             {"QUORLEN_PROPERTY_FILE=/dev/zero"}},
            {"property file FIFO",
             {"iso", "varnik", "100"},
             "fifo.json: is a FIFO",
             {"QUORLEN_PROPERTY_FILE=" + d + "/fifo.json"}},
            {"wide integer field",
             {"replay", d + "/wide_lines.json"},
             "$.steps[1].lines: 18446744073709551615 is out of range (0 to 4294967295)"},
            {"wide 16-bit field",
             {"replay", d + "/wide_params.json"},
             "$.steps[1].params[1]: 70000 is out of range (0 to 65535)"},
            {"wide byte field",
             {"replay", d + "/wide_mode.json"},
             "$.steps[1].mode: 300 is out of range (0 to 255)"},
            {"string for a number",
             {"replay", d + "/string_gain.json"},
             "step 2 (exposure): $.steps[1].gain: expected a number, got a string"},
            {"empty number field",
             {"replay", d + "/empty_override.json"},
             "$.steps[1].override: expected an integer, got an empty string"},
            {"float beyond the float range",
             {"replay", d + "/float_gain.json"},
             "$.steps[1].gain: 1e+300 is out of range for a float"},
            {"wide map field",
             {"replay", d + "/wide_map.json"},
             "$.steps[1].map.preSettings[0].data: -1 is out of range (0 to 4294967295)"},
            {"wide description field",
             {"replay", d + "/wide_thumb.json"},
             "$.steps[1].generate.thumb.params[3]: 65536 is out of range (0 to 65535)"},
            {"too many calls",
             {"replay", d + "/endless_frames.json"},
             "the scenario comes to more than 250000 calls"},
            {"sweep steps",
             {"sweep", "varnik", "--from", "1", "--to", "2", "--steps", "4294967295"},
             "--steps: 4294967295 is out of range (2 to 10000)"},
            {"sensor mode above a byte",
             {"footer", "decode", d + "/huge.bin", "--sensor-mode", "300"},
             "--sensor-mode: 300 is out of range (0 to 255)"},
            {"sensor mode below 0",
             {"iso", "varnik", "1", "--sensor-mode", "-1"},
             "--sensor-mode: -1 is out of range (0 to 255)"},
            {"empty gain",
             {"exposure", "varnik", "--gain", ""},
             "--gain: expected a number, got an empty value"},
            {"gain beyond the float range",
             {"exposure", "varnik", "--gain", "1e39"},
             "--gain: 1e39 is out of range for a float"},
            {"wide option",
             {"exposure", "varnik", "--gain", "1", "--lines", "4294967296"},
             "--lines: 4294967296 is out of range (0 to 4294967295)"},
            {"wide params option",
             {"tone-curve", "varnik", "--ratio", "1", "--level", "0", "--params", "0,70000,0"},
             "--params: 70000 is out of range (0 to 65535)"},
            {"malformed number option",
             {"iso", "varnik", "100", "--override", "12abc"},
             "--override: expected an integer from -2147483648 to 2147483647, got \"12abc\""},
            {"library cut short", {"--lib-dir", d + "/cut", "info", "varnik"}, "truncated"},
            {"unknown transport",
             {"--runner-via", "ssh", "iso", "varnik", "1"},
             "the transports are adb and adb:SERIAL"},
            {"compare a directory with a file",
             {"compare", QUORLEN_PLUGIN_DIR, d + "/not_a_plugin.so"},
             "two plug-in directories or two library files"},
            {"compare with nothing in common",
             {"compare", QUORLEN_PLUGIN_DIR, d + "/empty"},
             "have no plug-in in common"},
            {"compare with a sensor on one side only",
             {"compare", QUORLEN_PLUGIN_DIR, d + "/no_teloma"},
             "teloma is in " + std::string(QUORLEN_PLUGIN_DIR) + " but not in " + d +
                     "/no_teloma (--sensors LIST"},
            {"compare --sensors naming a sensor one side lacks",
             {"compare", d + "/no_teloma", QUORLEN_PLUGIN_DIR, "--sensors", "varnik,teloma"},
             "teloma is in " + std::string(QUORLEN_PLUGIN_DIR) + " but not in " + d + "/no_teloma"},
            {"compare --sensors naming an unknown sensor",
             {"compare", QUORLEN_PLUGIN_DIR, QUORLEN_PLUGIN_DIR, "--sensors", "varnik,nosuch"},
             "--sensors: unknown sensor 'nosuch'"},
            {"compare --sensors with two files",
             {"compare", std::string(QUORLEN_PLUGIN_DIR) + "/com.quorlen.sensor.varnik.so",
              std::string(QUORLEN_PLUGIN_DIR) + "/com.quorlen.sensor.varnik.so", "--sensors",
              "varnik"},
             "--sensors narrows a compare of two directories"},
            {"compare of two plug-ins' files",
             {"compare", std::string(QUORLEN_PLUGIN_DIR) + "/com.quorlen.sensor.teloma.so",
              std::string(QUORLEN_PLUGIN_DIR) + "/com.quorlen.sensor.varnik.so"},
             "com.quorlen.sensor.teloma.so (com.quorlen.sensor.teloma.so, version 1.0) and " +
                     std::string(QUORLEN_PLUGIN_DIR) +
                     "/com.quorlen.sensor.varnik.so (com.quorlen.sensor.varnik.so, version 1.0) "
                     "are not builds of the same plug-in"},
            // Options in range, search paths that name directories.
            {"seed below 0",
             {"compare", QUORLEN_PLUGIN_DIR, QUORLEN_PLUGIN_DIR, "--seed", "-1"},
             "--seed: -1 is out of range (0 to 18446744073709551615)"},
            {"seed above 64 bits",
             {"compare", QUORLEN_PLUGIN_DIR, QUORLEN_PLUGIN_DIR, "--seed", "18446744073709551616"},
             "--seed: 18446744073709551616 is out of range (0 to 18446744073709551615)"},
            {"empty library path", {"--lib-dir", "", "info", "varnik"}, "--lib-dir: empty"},
            {"library path of empty elements",
             {"--lib-dir", ":::", "info", "varnik"},
             "--lib-dir: element 1 of \":::\" is empty"},
            {"library path with an empty element",
             {"--lib-dir", std::string(QUORLEN_PLUGIN_DIR) + ":", "info", "varnik"},
             "--lib-dir: element 2 of"},
            // JSON within bounded time and memory.
            {"scenario object of 300000 keys",
             {"replay", d + "/many_keys.json"},
             "many_keys.json: an object with more than 10000 keys"},
            {"golden line object of 300000 keys",
             {"replay", d + "/ok.json", "--expect", d + "/many_keys.jsonl"},
             "many_keys.jsonl: line 1: an object with more than 10000 keys"},
            {"number beyond a double",
             {"replay", d + "/huge_number.json"},
             d + "/huge_number.json:2:52: number out of range"},
            {"number beyond a double in a golden line",
             {"replay", d + "/ok.json", "--expect", d + "/huge_number.jsonl"},
             d + "/huge_number.jsonl:2:17: number out of range"},
            {"golden line of too many values",
             {"replay", d + "/ok.json", "--expect", d + "/many_values.jsonl"},
             "many_values.jsonl: line 1: more than 1048576 values"},
            {"scenario over its cap",
             {"replay", d + "/huge.json"},
             "67108865 bytes; a scenario holds at most 64 MiB"},
            // Outputs: a FIFO nobody reads is refused at once, a full device is an error.
            {"footer into a FIFO without a reader",
             {"footer", "generate", footerDescription, d + "/fifo.json"},
             "fifo.json: is a FIFO without a reader"},
            {"CSV into a FIFO without a reader",
             {"sweep", "varnik", "--from", "1", "--to", "4", "--steps", "4", "--csv",
              d + "/fifo.json"},
             "fifo.json: is a FIFO without a reader"},
            {"SVG into a FIFO without a reader",
             {"sweep", "varnik", "--from", "1", "--to", "4", "--steps", "4", "--svg",
              d + "/fifo.json"},
             "fifo.json: is a FIFO without a reader"},
            {"trace into a FIFO without a reader",
             {"replay", d + "/ok.json", "--trace", d + "/fifo.json"},
             "fifo.json: is a FIFO without a reader"},
            {"CSV on a full device",
             {"sweep", "varnik", "--from", "1", "--to", "4", "--steps", "4", "--csv", "/dev/full"},
             "writing /dev/full: No space left on device"},
            {"SVG on a full device",
             {"sweep", "varnik", "--from", "1", "--to", "4", "--steps", "4", "--svg", "/dev/full"},
             "writing /dev/full: No space left on device"},
            {"PNG on a full device",
             {"sweep", "varnik", "--from", "1", "--to", "4", "--steps", "4", "--png", "/dev/full"},
             "writing /dev/full: No space left on device"},
            {"trace on a full device",
             {"replay", d + "/ok.json", "--trace", "/dev/full"},
             "writing /dev/full: No space left on device"},
            {"footer on a full device",
             {"footer", "generate", footerDescription, "/dev/full"},
             "writing /dev/full: No space left on device"},
            {"output in a missing directory",
             {"footer", "generate", footerDescription, d + "/none/out.bin"},
             "none/out.bin: cannot create the footer file: No such file or directory"},
    };
    // The checks are EXPECTs, so a failing row doesn't stop the ones after it, and SCOPED_TRACE
    // adds the row's name to each failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome r = run(c.args, {}, c.env);
        // Exactly 2, not just non-zero: a bad option, a bad file and a failed write all share this
        // status. Both output streams are printed on a mismatch, because a tool that wrongly
        // succeeded has its text on stdout.
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        // A part of the line is enough, since the rest may hold paths that depend on where the
        // test runs.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // rfind with position 0 can match only at the very start, so this tests for a prefix: the
        // text found further along gives npos and fails.
        EXPECT_EQ(r.err.rfind("sensorhost: ", 0), 0u) << r.err;
        // One newline means one complete line: an empty stderr counts 0 and fails, and so does a
        // message with a second line or without its line end.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// Runs the tool with misspelt subcommands and options and looks for the suggestion in the message.
// A row lists the whole phrase, so both the name as typed and the name proposed are checked.
TEST_F(CliTest, MistypedNamesGetTheNearestKnownOne) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    // The typos differ in kind: a letter left out ("exposur", "decod") and two letters swapped
    // ("--gian", "--jsno"). x.bin is only a filler argument, as the subcommand has to be refused
    // before a file matters. In the last row " (see" must follow the quoted name directly, so a
    // "did you mean" put between them would fail it: with nothing close enough, no guess is
    // offered.
    const Case cases[] = {
            {"subcommand",
             {"exposur", "varnik"},
             "unknown subcommand \"exposur\"; did you mean \"exposure\"?"},
            {"nested subcommand",
             {"footer", "decod", "x.bin"},
             "unknown subcommand \"decod\" of footer; did you mean \"decode\"?"},
            {"option",
             {"exposure", "varnik", "--gian", "2"},
             "unknown option \"--gian\" for exposure; did you mean \"--gain\"?"},
            {"global option after the subcommand",
             {"iso", "varnik", "1", "--jsno"},
             "did you mean \"--json\"?"},
            {"nothing near", {"teleport"}, "unknown subcommand \"teleport\" (see"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the arguments are passed, as none of these rows needs a file, a working directory
        // or a variable.
        const ToolOutcome r = run(c.args);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A suggestion has to stay on the line of the error. Help text printed after it would add
        // newlines and fail here.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

}  // namespace
}  // namespace sensorhost
