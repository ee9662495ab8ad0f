// SPDX-License-Identifier: Apache-2.0
// `footer decode` over a capture session: the demo's dump directory decoded into one per-frame
// table, and each kind of damage to it reported as an anomaly naming the frame.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/footer/thumb_text.h"
#include "tool_process.h"

namespace sensorhost::test {
namespace {

namespace fs = std::filesystem;

// The plug-in's own text form: 64 "%d\t" values a line, 48 lines, "\n\n\n" after each plane.
std::string thumbText(const std::array<std::vector<uint16_t>, 4>& planes) {
    std::string text;
    for (const auto& plane : planes) {
        for (uint32_t y = 0; y < kThumbLines; ++y) {
            for (uint32_t x = 0; x < kThumbColumns; ++x) {
                // Samples are stored row by row, so each plane needs kThumbLines * kThumbColumns
                // of them; the index is not checked. The tab follows the last value of a line too.
                text += std::to_string(plane[y * kThumbColumns + x]) + "\t";
            }
            text += "\n";
        }
        // The last row has already ended its line, so these make three empty lines and a plane
        // takes 48 + 3 = 51 lines of text.
        text += "\n\n\n";
    }
    return text;
}

// Shares one demo run between the tests, while each test works on its own copy of the dumps and
// may damage it.
class CaptureSessionTest : public ScratchToolTest {
  protected:
    CaptureSessionTest() : ScratchToolTest(120) {}

    static void TearDownTestSuite() {
        // An empty path means that no test asked for the demo, so there is nothing to remove.
        if (!demoDir().empty()) {
            fs::remove_all(demoDir());
        }
    }
    // Returns a reference so that the same function reads and sets the suite's directory. The path
    // starts empty, which stands for "demo not run yet".
    static fs::path& demoDir() {
        static fs::path dir;
        return dir;
    }

    // The demo's dumps (frames 100 in 2x2 and 200 in 3HDR), copied into the scratch directory;
    // the demo runs once for the suite.
    fs::path demoDumps() {
        if (demoDir().empty()) {
            // mkdtemp replaces the X characters in place, so this must be a writable array;
            // afterwards it holds the real directory name.
            char pattern[] = "/tmp/sensorhost_capture_demo_XXXXXX";
            EXPECT_NE(mkdtemp(pattern), nullptr);
            const ToolOutcome demo = run({"demo", "--out", pattern, "--json"});
            // A non-fatal check, because ASSERT macros cannot be used in a function that returns a
            // value. The directory is recorded even if the demo fails, so it is still removed at
            // the end and the demo is not run again.
            EXPECT_EQ(demo.exitCode, 0) << demo.err;
            demoDir() = pattern;
        }
        const fs::path dumps = dir_ / "dumps";
        // Creates the target directory and copies the files directly inside the source, without
        // descending into subdirectories.
        fs::copy(demoDir() / "device" / "data" / "vendor" / "camera", dumps);
        return dumps;
    }
};

TEST_F(CaptureSessionTest, DemoDirectoryDecodesIntoTheTableWithoutAnomaly) {
    const fs::path dumps = demoDumps();
    const ToolOutcome r = run({"--json", "footer", "decode", dumps.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    const Json j = r.json();
    EXPECT_TRUE(j["anomalies"].empty()) << j["anomalies"].dump();
    ASSERT_EQ(j["frames"].size(), 2u);
    struct Row {
        uint32_t frame;
        const char* label;
        int mode;
    };
    // The mode is checked twice per frame, once as derived from the file name and once as parsed
    // from the footer: 0 for 2x2 and 2 for 3HDR from both.
    const Row rows[] = {{100, "2x2", 0}, {200, "3HDR", 2}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(rows[i].label);
        const Json& f = j["frames"][i];
        EXPECT_EQ(f["frame"], rows[i].frame);
        EXPECT_EQ(f["label"], rows[i].label);
        EXPECT_EQ(f["modeFromName"], rows[i].mode);
        EXPECT_EQ(f["modeParsed"], rows[i].mode);
        EXPECT_EQ(f["sections"]["thumb"], true);
        EXPECT_EQ(f["descriptors"].size(), 3u);
        EXPECT_EQ(f["slots"].size(), 3u);
        // The table's plane statistics are the single-file decode's.
        const ToolOutcome single =
                run({"--json", "footer", "decode", f["full"].get<std::string>()});
        ASSERT_EQ(single.exitCode, 0) << single.err;
        const Json planes = single.json()["planes"];
        for (size_t p = 0; p < 4; ++p) {
            SCOPED_TRACE(p);
            EXPECT_EQ(f["planes"][p]["mean"], planes[p]["mean"]);
            EXPECT_EQ(f["planes"][p]["min"], planes[p]["min"]);
            EXPECT_EQ(f["planes"][p]["max"], planes[p]["max"]);
            // Percentiles are checked for their order alone; they are not compared with the
            // single-file decode.
            EXPECT_LE(f["planes"][p]["p1"], f["planes"][p]["p50"]);
            EXPECT_LE(f["planes"][p]["p50"], f["planes"][p]["p99"]);
        }
    }
    // The files given one by one, in any order, make the same table.
    std::vector<std::string> args = {"--json", "footer", "decode"};
    for (const auto& entry : fs::directory_iterator(dumps)) {
        args.push_back(entry.path().string());
    }
    // Directory iteration has no defined order, so reversing it gives the tool a second arbitrary
    // order. The first three entries are the command words and stay in front.
    std::reverse(args.begin() + 3, args.end());
    const ToolOutcome files = run(args);
    ASSERT_EQ(files.exitCode, 0) << files.err;
    EXPECT_EQ(files.json()["frames"], j["frames"]);
}

TEST_F(CaptureSessionTest, DamageIsAnAnomalyNamingTheFrameAndTheExitIsOne) {
    // A frame of 0 means the anomaly must carry a null frame, and a plane of -1 means that plane
    // and sample are not checked.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* kind;
        uint32_t frame;
        const char* says;
        int plane;
        int sample;
    };
    // Reads the dump, changes one sample and writes the text back in the same layout, so nothing
    // else differs. The mask keeps the result within 12 bits: 4095 becomes 0, which still differs
    // from the old value.
    auto changeSample = [](const fs::path& file, int plane, int sample) {
        auto planes = parseThumbText(readText(file), file.string());
        planes[plane][sample] = static_cast<uint16_t>((planes[plane][sample] + 1) & 0xFFF);
        writeText(file, thumbText(planes));
    };
    const Case cases[] = {
            {"one thumbnail sample changed",
             [&](const fs::path& d) { changeSample(d / "footer_thumb_0200_3HDR.txt", 2, 70); },
             "thumb-differs", 200, "plane 2 sample 70 (line 104, value 7)", 2, 70},
            {"thumbnail dump missing",
             [](const fs::path& d) { fs::remove(d / "footer_thumb_0100_2x2.txt"); },
             "missing-partner", 100, "no partner footer_thumb_0100_2x2.txt", -1, -1},
            {"full dump missing",
             [](const fs::path& d) { fs::remove(d / "footer_full_0200_3HDR.bin"); },
             "missing-partner", 200, "no partner footer_full_0200_3HDR.bin", -1, -1},
            {"full dump cut short",
             [](const fs::path& d) {
                 const fs::path f = d / "footer_full_0100_2x2.bin";
                 // The name is untouched, so the frame can still be told from it although the
                 // content is cut.
                 writeText(f, readText(f).substr(0, 4096));
             },
             "footer", 100, "footer_full_0100_2x2.bin", -1, -1},
            {"full dump with another tag",
             [](const fs::path& d) {
                 const fs::path f = d / "footer_full_0200_3HDR.bin";
                 std::string bytes = readText(f);
                 // One byte is overwritten in place, so the length stays right and the refusal
                 // comes from the content.
                 bytes[0x100] = 0x12;
                 writeText(f, bytes);
             },
             "footer", 200, "not a varnik footer", -1, -1},
            {"thumbnail dump malformed",
             [](const fs::path& d) { writeText(d / "footer_thumb_0100_2x2.txt", "1\t2\t\n"); },
             "unreadable", 100, "footer_thumb_0100_2x2.txt", -1, -1},
            {"frames 300 and 400 missing",
             [](const fs::path& d) {
                 // Both files of the pair are renamed together, so neither lacks a partner. The
                 // footer's bytes are unchanged and still come from frame 200, so other anomalies
                 // may stand beside the gap.
                 fs::rename(d / "footer_full_0200_3HDR.bin", d / "footer_full_0500_3HDR.bin");
                 fs::rename(d / "footer_thumb_0200_3HDR.txt", d / "footer_thumb_0500_3HDR.txt");
             },
             "frame-gap", 500, "frames 100 to 500", -1, -1},
            {"name and footer disagree on the frame",
             [](const fs::path& d) {
                 // The order matters: this frees the 3HDR name that the last rename gives to frame
                 // 100's footer, where the reverse order would overwrite a dump. Afterwards frame
                 // 200 has a complete 2x2 pair and a complete 3HDR pair by name, and the 3HDR
                 // footer holds frame number 100.
                 fs::rename(d / "footer_full_0200_3HDR.bin", d / "footer_full_0200_2x2.bin");
                 fs::rename(d / "footer_thumb_0100_2x2.txt", d / "footer_thumb_0200_2x2.txt");
                 fs::rename(d / "footer_full_0100_2x2.bin", d / "footer_full_0200_3HDR.bin");
             },
             "frame-mismatch", 200, "holds frameNumber 100", -1, -1},
            {"no dump at all",
             [](const fs::path& d) {
                 // The files move one level up, out of the directory being decoded, which then
                 // exists but is empty.
                 for (const auto& e : fs::directory_iterator(d)) {
                     fs::rename(e.path(), d.parent_path() / e.path().filename());
                 }
             },
             "no-dumps", 0, "no footer_full_*.bin", -1, -1},
    };
    const fs::path pristine = demoDumps();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = dir_ / "case";
        // The case directory is emptied whole, not just its camera directory, because the last
        // case leaves files beside it; copying onto existing files would also fail.
        fs::remove_all(root);
        fs::create_directories(root);
        const fs::path d = root / "camera";
        fs::copy(pristine, d);
        c.damage(d);
        const ToolOutcome r = run({"--json", "footer", "decode", d.string()});
        // Exit code 1 reports damage found in a session that was still decoded and printed as
        // JSON; refused input gives 2, as the last test checks.
        ASSERT_EQ(r.exitCode, 1) << r.err << r.out;
        const Json anomalies = r.json()["anomalies"];
        // Looks the anomaly up by kind because one kind of damage may cause several anomalies, in
        // an order this test does not fix.
        const auto it = std::find_if(anomalies.begin(), anomalies.end(),
                                     [&](const Json& a) { return a["kind"] == c.kind; });
        ASSERT_NE(it, anomalies.end()) << anomalies.dump();
        EXPECT_EQ((*it)["frame"], c.frame == 0 ? Json() : Json(c.frame));
        const std::string message = (*it)["message"].get<std::string>();
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        if (c.frame != 0) {
            // Finding the word at position 0 means the message starts with it. The case without
            // dumps has no frame to name and is left out.
            EXPECT_EQ(message.rfind("frame", 0), 0u) << message;
        }
        if (c.plane >= 0) {
            EXPECT_EQ((*it)["plane"], c.plane);
            EXPECT_EQ((*it)["sample"], c.sample);
            // A single changed sample must give exactly one anomaly; the other cases make no claim
            // about how many there are.
            EXPECT_EQ(anomalies.size(), 1u) << anomalies.dump();
        }
        // The readable table says the same.
        const ToolOutcome text = run({"footer", "decode", d.string()});
        EXPECT_EQ(text.exitCode, 1);
        // The message must appear word for word in the standard output of the plain run, so both
        // forms have to share its wording.
        EXPECT_NE(text.out.find(message), std::string::npos) << text.out;
    }
}

TEST_F(CaptureSessionTest, CsvHoldsOneLinePerFrameWithTheJsonValues) {
    const fs::path dumps = demoDumps();
    const fs::path csv = dir_ / "table.csv";
    const ToolOutcome r =
            run({"--json", "footer", "decode", dumps.string(), "--csv", csv.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json frames = r.json()["frames"];
    std::istringstream lines(readText(csv));
    std::string header;
    std::getline(lines, header);
    EXPECT_EQ(header.rfind("frame,label,modeFromName,modeParsed,", 0), 0u) << header;
    std::vector<std::string> names;
    std::istringstream h(header);
    // A plain split at commas: quoted cells are not understood, and an empty cell at the very end
    // of a line would not be counted.
    for (std::string cell; std::getline(h, cell, ',');) {
        names.push_back(cell);
    }
    // If the column is missing, the index equals names.size(), and the check below stops the test
    // before the index is used on a row.
    const size_t meanColumn = static_cast<size_t>(
            std::find(names.begin(), names.end(), "plane3Mean") - names.begin());
    ASSERT_LT(meanColumn, names.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::vector<std::string> cells;
        std::istringstream l(line);
        for (std::string cell; std::getline(l, cell, ',');) {
            cells.push_back(cell);
        }
        // Fatal, since the cells are then read by the column positions found in the header.
        ASSERT_EQ(cells.size(), names.size()) << line;
        EXPECT_EQ(cells[0], std::to_string(frames[i]["frame"].get<uint32_t>()));
        EXPECT_EQ(cells[1], frames[i]["label"].get<std::string>());
        // Compared without a tolerance, so the CSV must print enough digits for the mean to read
        // back as the same double as in the JSON.
        EXPECT_EQ(std::stod(cells[meanColumn]), frames[i]["planes"][3]["mean"].get<double>());
    }
}

// These inputs must end the run with exit code 2 and a reason on the error stream, apart from the
// exit code 1 used for damaged dumps.
TEST_F(CaptureSessionTest, RefusesWhatASessionCannotTake) {
    const fs::path dumps = demoDumps();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    };
    // Each case starts from a directory that decodes without anomalies, so the refusal comes from
    // the added argument. In the first, one missing path is enough to refuse the run; in the last,
    // the parent directory "no" is never created, so the export file cannot be either.
    const Case cases[] = {
            {"missing input",
             {"footer", "decode", dumps.string(), (dir_ / "none").string()},
             "none: no such file or directory"},
            {"pictures of a directory",
             {"footer", "decode", dumps.string(), "--png", dir_.string()},
             "--png and --export take one footer file"},
            {"npz into a missing directory",
             {"footer", "decode", dumps.string(), "--npz", (dir_ / "no" / "x.npz").string()},
             "x.npz: cannot create the export file: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome r = run(c.args);
        EXPECT_EQ(r.exitCode, 2) << r.out;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace sensorhost::test
