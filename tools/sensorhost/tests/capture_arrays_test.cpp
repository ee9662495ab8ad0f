// SPDX-License-Identifier: Apache-2.0
// A capture session's arrays: kept out of memory while the session is decoded, the .npz written a
// row at a time holds exactly the arrays built in memory, frames without planes or buffers as
// zeros; the JSON is written a frame at a time as it would print whole; without an export nothing
// is kept, and the table is the same.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <sstream>

#include "host/capture/capture_session.h"
#include "host/io/host_error.h"
#include "host/io/npy.h"
#include "tool_process.h"

namespace sensorhost::test {
namespace {

namespace fs = std::filesystem;

const std::string kPluginDir = QUORLEN_PLUGIN_DIR;

std::string member(zip_t* archive, const std::string& name) {
    zip_stat_t stat;
    if (zip_stat(archive, name.c_str(), 0, &stat) != 0) {
        return "(no member " + name + ")";
    }
    std::string bytes(static_cast<size_t>(stat.size), '\0');
    zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
    if (file == nullptr) {
        return "(unreadable " + name + ")";
    }
    const zip_int64_t got = zip_fread(file, bytes.data(), bytes.size());
    zip_fclose(file);
    return got == static_cast<zip_int64_t>(bytes.size()) ? bytes : "(cut " + name + ")";
}

class CaptureArraysTest : public ScratchToolTest {
  protected:
    CaptureArraysTest() : ScratchToolTest(120) {}
};

TEST_F(CaptureArraysTest, TheStreamedArchiveHoldsTheArraysAsBuiltInMemory) {
    const ToolOutcome demo = run({"demo", "--out", (dir_ / "demo").string(), "--json"});
    ASSERT_EQ(demo.exitCode, 0) << demo.err;
    const fs::path dumps = dir_ / "dumps";
    fs::copy(dir_ / "demo" / "device" / "data" / "vendor" / "camera", dumps);
    // Frames of every kind: parsed with planes and buffers (100, 200), a dump named otherwise
    // (read by its header), a footer cut short (no planes, no buffers), a thumbnail dump alone
    // (planes, no buffers).
    fs::copy(dumps / "footer_full_0200_3HDR.bin", dir_ / "other.bin");
    writeText(dumps / "footer_full_0300_3HDR.bin",
              readText(dumps / "footer_full_0200_3HDR.bin").substr(0, 300));
    fs::copy(dumps / "footer_thumb_0100_2x2.txt", dumps / "footer_thumb_0400_2x2.txt");
    const std::vector<std::string> inputs = {dumps.string(), (dir_ / "other.bin").string()};

    Session session(SessionOptions{{kPluginDir}, "", ""});
    const CaptureDecode decode = decodeCaptures(session, inputs, CaptureDecodeOptions());
    ASSERT_EQ(decode.frames.size(), 5u);
    const std::vector<NpyArray> arrays = captureArrays(decode);
    const std::string npz = (dir_ / "session.npz").string();
    writeCaptureNpz(decode, npz);
    int error = 0;
    zip_t* archive = zip_open(npz.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr) << error;
    EXPECT_EQ(zip_get_num_entries(archive, 0), static_cast<zip_int64_t>(arrays.size()));
    struct Row {
        const char* name;
        std::vector<size_t> shape;  // the first dimension is the frames'
    };
    const Row rows[] = {
            {"frames", {5}},    {"planes", {5, 4, 48, 64}}, {"thumbTable", {5, 3072}},
            {"primary0", {5}},  {"primary1", {5}},          {"primary2", {5}},
            {"secondary", {5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto it = std::find_if(arrays.begin(), arrays.end(),
                                     [&](const NpyArray& a) { return a.name == row.name; });
        ASSERT_NE(it, arrays.end());
        ASSERT_GE(it->shape.size(), row.shape.size());
        EXPECT_TRUE(std::equal(row.shape.begin(), row.shape.end(), it->shape.begin()));
        EXPECT_TRUE(member(archive, std::string(row.name) + ".npy") == npyBytes(*it));
    }
    zip_close(archive);

    // The cut footer's frame has neither planes nor buffers: zeros in every array; the lone
    // thumbnail dump's frame has its planes only.
    const auto frameIndex = [&](uint32_t frame) {
        for (size_t i = 0; i < decode.frames.size(); ++i) {
            if (decode.frames[i].frame == frame) {
                return i;
            }
        }
        return decode.frames.size();
    };
    const auto& planes = arrays[1].data;
    const size_t planeRow = 4 * 3072 * 2;
    const size_t cut = frameIndex(300);
    const size_t lone = frameIndex(400);
    ASSERT_LT(cut, decode.frames.size());
    ASSERT_LT(lone, decode.frames.size());
    EXPECT_EQ(planes.substr(cut * planeRow, planeRow), std::string(planeRow, '\0'));
    EXPECT_NE(planes.substr(lone * planeRow, planeRow), std::string(planeRow, '\0'));
    EXPECT_EQ(planes.substr(lone * planeRow, planeRow),
              planes.substr(frameIndex(100) * planeRow, planeRow));
    EXPECT_EQ(arrays[2].data.substr(lone * 6144, 6144), std::string(6144, '\0'));

    // The JSON written a frame at a time is the document emitJson prints, with and without
    // frames.
    fs::create_directories(dir_ / "empty");
    const CaptureDecode empty =
            decodeCaptures(session, {(dir_ / "empty").string()}, CaptureDecodeOptions());
    for (const CaptureDecode* d : {&decode, &empty}) {
        SCOPED_TRACE(d->frames.size());
        const Json more = {{"csv", nullptr}, {"npz", "x.npz"}, {"library", {{"path", "a"}}}};
        std::ostringstream streamed;
        writeCaptureJson(streamed, *d, more);
        Json whole = captureJson(*d);
        for (const auto& item : more.items()) {
            whole[item.key()] = item.value();
        }
        EXPECT_EQ(streamed.str(), whole.dump(2) + "\n");
    }

    // Without an export nothing is kept: the same table, and no arrays to ask for.
    CaptureDecodeOptions tableOnly;
    tableOnly.keepArrays = false;
    const CaptureDecode table = decodeCaptures(session, inputs, tableOnly);
    EXPECT_EQ(captureJson(table), captureJson(decode));
    EXPECT_EQ(captureCsv(table), captureCsv(decode));
    EXPECT_THROW(captureArrays(table), HostError);
}

}  // namespace
}  // namespace sensorhost::test
