// SPDX-License-Identifier: Apache-2.0
// StatsParse on three footers beside plain copies of the same bytes, and the dump frame.
#include "bench_cases.h"

#if QUORLEN_BENCH_FOOTER

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "footer_builder.h"
#include "platform/device_file.h"
#include "platform/properties.h"
#include "plugin_loader.h"

namespace {

constexpr char kEnableProperty[] = "persist.vendor.camera.3HDR.enable";
constexpr char kDumpProperty[] = "persist.vendor.camera.3HDR.dump";
constexpr size_t kPropertyBytes = QUORLEN_PROPERTY_VALUE_MAX;
constexpr size_t kThumbTableBytes = kThumbTableSamples * sizeof(uint16_t);

// The copies a parse makes: the statistics blocks and the thumbnail table.
struct CopyPlan {
    struct Copy {
        uint8_t* destination;
        const uint8_t* source;
        size_t bytes;
    };
    Copy copies[5];
    size_t count;
};

}  // namespace

// Baselines, with C names so that callgrind counts them as it counts the table functions.
extern "C" __attribute__((noinline)) void quorlen_baseline_copy(const CopyPlan* plan) {
    for (size_t i = 0; i < plan->count; ++i) {
        std::memcpy(plan->copies[i].destination, plan->copies[i].source, plan->copies[i].bytes);
    }
}

// What every parsed call must do before it looks at the footer: two zeroed 92-byte buffers, two
// property reads, two conversions.
extern "C" __attribute__((noinline)) int quorlen_baseline_property_reads() {
    char enable[kPropertyBytes] = {};
    property_get(kEnableProperty, enable, "1");
    char dump[kPropertyBytes] = {};
    property_get(kDumpProperty, dump, "0");
    return std::atoi(enable) + std::atoi(dump);
}

// The least an empty footer can cost: the two property reads and the 6144 zero bytes of the
// thumbnail table that every parsed call delivers.
extern "C" __attribute__((noinline)) int quorlen_baseline_property_reads_and_table_fill(
        uint16_t* table) {
    const int values = quorlen_baseline_property_reads();
    std::memset(table, 0, kThumbTableBytes);
    return values;
}

extern "C" __attribute__((noinline)) void quorlen_baseline_fwrite(const char* path,
                                                                  const uint8_t* bytes,
                                                                  size_t length) {
    FILE* file = std::fopen(path, "wb");
    if (file != nullptr) {
        std::fwrite(bytes, length, 1, file);
        std::fclose(file);
    }
}

namespace quorlen::bench {
namespace {

using test::FooterBuilder;
using test::StatsHost;

constexpr uint32_t kValid = 1;
constexpr size_t kPrimaryBase = 0x400;

// A footer with three valid primary slots and a valid secondary section of blockCount blocks,
// and samples thumbnail samples per plane, laid out one area after the other. The footer
// extends far enough that 6144 bytes from plane 3 lie inside it (the baseline's table source).
struct FooterLayout {
    std::vector<uint8_t> bytes;
    size_t slotOffsets[3];
    size_t secondaryOffset;
    size_t plane3Offset;
    size_t blockBytes;
};

FooterLayout statisticsFooter(uint8_t blockCount, uint16_t samples) {
    FooterLayout layout;
    layout.blockBytes = size_t{blockCount} * 256;
    const size_t n = layout.blockBytes;
    const size_t planeBytes = size_t{samples} / 2 * 4;
    for (size_t s = 0; s < 3; ++s) {
        layout.slotOffsets[s] = kPrimaryBase + s * n;
    }
    layout.secondaryOffset = kPrimaryBase + 3 * n;
    const size_t thumbOffset = layout.secondaryOffset + n;
    layout.plane3Offset = thumbOffset + 3 * planeBytes;
    std::vector<uint32_t> plane(planeBytes / 4);
    for (size_t k = 0; k < plane.size(); ++k) {
        plane[k] = static_cast<uint32_t>(0x00ABC123u + 0x1001u * k);
    }
    FooterBuilder builder;
    builder.primary(kPrimaryBase, {kValid, kValid, kValid}, blockCount, static_cast<uint32_t>(n),
                    static_cast<uint32_t>(2 * n))
            .secondary(static_cast<uint32_t>(layout.secondaryOffset), kValid, blockCount)
            .thumb(static_cast<uint32_t>(thumbOffset), samples,
                   {static_cast<uint16_t>(planeBytes), static_cast<uint16_t>(2 * planeBytes),
                    static_cast<uint16_t>(3 * planeBytes)},
                   {64, 48, 1, 2});
    for (size_t s = 0; s < 3; ++s) {
        builder.place(layout.slotOffsets[s], test::patternBytes(n, static_cast<uint8_t>(s + 1)));
    }
    builder.place(layout.secondaryOffset, test::patternBytes(n, 9));
    for (size_t p = 0; p < 4; ++p) {
        builder.placeWords(thumbOffset + p * planeBytes, plane);
    }
    builder.resize(layout.plane3Offset + kThumbTableBytes);
    builder.footerLength(static_cast<uint32_t>(builder.bytes().size()));
    layout.bytes = builder.bytes();
    return layout;
}

// One footer, the host's buffers for it, and the copies a parse of it makes.
struct FooterCase {
    FooterLayout layout;
    StatsHost host;
    CopyPlan plan = {};
};

std::shared_ptr<FooterCase> footerCase(uint8_t blockCount, uint16_t samples) {
    auto c = std::make_shared<FooterCase>();
    c->layout = statisticsFooter(blockCount, samples);
    const uint8_t* footer = c->layout.bytes.data();
    const size_t n = c->layout.blockBytes;
    for (size_t s = 0; s < 3; ++s) {
        c->plan.copies[s] = {c->host.primary[s].data(), footer + c->layout.slotOffsets[s], n};
    }
    c->plan.copies[3] = {c->host.secondary.data(), footer + c->layout.secondaryOffset, n};
    c->plan.copies[4] = {reinterpret_cast<uint8_t*>(c->host.thumb.data()),
                         footer + c->layout.plane3Offset, kThumbTableBytes};
    c->plan.count = 5;
    return c;
}

void setMode(const SensorLibraryApiTable* t, uint8_t mode) {
    RegisterSettingList list;
    ModeSwitchRequest request;
    request.requestedSensorMode = mode;
    t->modeSwitchingSettings(&list, &request);
}

// The device root of the dump frames: a directory of its own, removed at exit.
class DeviceRoot {
  public:
    DeviceRoot() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                              "/quorlen-bench-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr) {
            root_ = buffer.data();
            std::filesystem::create_directories(root_ + "/data/vendor/camera");
            setenv(QUORLEN_DEVICE_ROOT_ENV, root_.c_str(), 1);
        }
    }
    ~DeviceRoot() {
        if (!root_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(root_, ignored);
        }
    }
    bool ok() const { return !root_.empty(); }
    std::string path(const std::string& devicePath) const { return root_ + devicePath; }

  private:
    std::string root_;
};

size_t fileBytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

void prepareFooterCall(const SensorLibraryApiTable* t, uint8_t mode, const char* dump) {
    setMode(t, mode);
    property_set(kDumpProperty, dump);
}

// One case of StatsParse or of its baseline, prepared in `mode` with the dump property `dump`.
void addCase(BenchSuite& suite, std::string name, uint8_t mode, const char* dump,
             std::function<void()> call, int runs) {
    const SensorLibraryApiTable* table = pluginTable("varnik");
    BenchCase c;
    c.name = std::move(name);
    c.prepare = [table, mode, dump] { prepareFooterCall(table, mode, dump); };
    c.call = std::move(call);
    c.instructionRuns = runs;
    suite.cases.push_back(std::move(c));
}

void addEmptyFooterCases(BenchSuite& suite, const SensorLibraryApiTable* t) {
    // No sections: the two property reads, the header and the zero-filled thumbnail table.
    auto empty = std::make_shared<FooterCase>();
    empty->layout.bytes = FooterBuilder().bytes();
    addCase(
            suite, "varnik/StatsParse/no sections", 0, "0",
            [t, empty] {
                measure([&] {
                    return t->statsParse(empty->layout.bytes.data(), &empty->host.result, 2, 15);
                });
            },
            2000);
    addCase(
            suite, "baseline/two property reads", 0, "0",
            [] { measure([] { return quorlen_baseline_property_reads(); }); }, 2000);
    addCase(
            suite, "baseline/two property reads and the table's zero fill", 0, "0",
            [empty] {
                measure([&] {
                    return quorlen_baseline_property_reads_and_table_fill(empty->host.thumb.data());
                });
                clobberMemory();
            },
            2000);
    // The fill alone costs more than both reads on some machines: the target is on the floor.
    suite.ratios.push_back({"StatsParse no sections / two property reads",
                            "varnik/StatsParse/no sections", "baseline/two property reads", 0.0});
    suite.ratios.push_back({"StatsParse no sections / property reads and table fill",
                            "varnik/StatsParse/no sections",
                            "baseline/two property reads and the table's zero fill", 1.15});
}

void addSizedFooterCases(BenchSuite& suite, const SensorLibraryApiTable* t) {
    // A typical 3HDR frame and the largest footer the format describes, in 3HDR.
    struct Sized {
        const char* label;
        const char* detail;
        uint8_t blocks;
        uint16_t samples;
        double target;
        int runs;
    };
    static const Sized kSized[] = {
            {"typical 3HDR", "3x16 + 16 blocks, 1024 samples", 16, 1024, 0.0, 500},
            {"largest", "3x255 + 255 blocks, 3072 samples", 255, 3072, 1.10, 100},
    };
    for (const Sized& s : kSized) {
        auto c = footerCase(s.blocks, s.samples);
        const std::string parse =
                std::string("varnik/StatsParse/") + s.label + " (" + s.detail + ")";
        const std::string copy = std::string("baseline/memcpy of the same bytes, ") + s.label;
        addCase(
                suite, parse, 2, "0",
                [t, c] {
                    measure([&] {
                        return t->statsParse(c->layout.bytes.data(), &c->host.result, 2, 15);
                    });
                    clobberMemory();
                },
                s.runs);
        addCase(
                suite, copy, 2, "0",
                [c] {
                    measure([&] { quorlen_baseline_copy(&c->plan); });
                    clobberMemory();
                },
                s.runs);
        suite.ratios.push_back(
                {std::string("StatsParse ") + s.label + " / memcpy", parse, copy, s.target});
    }
}

void addDumpFrameCases(BenchSuite& suite, const SensorLibraryApiTable* t) {
    // The dump frame: the typical 3HDR footer as frame 100 with the dump property on.
    static DeviceRoot root;
    if (!root.ok()) {
        suite.notes.push_back("no temporary device root: no dump-frame case");
        return;
    }
    auto dump = footerCase(16, 1024);
    dump->layout.bytes[0x102] = 0;  // frameNumber 100, big-endian
    dump->layout.bytes[0x103] = 100;
    prepareFooterCall(t, 2, "1");
    t->statsParse(dump->layout.bytes.data(), &dump->host.result, 2, 15);
    prepareFooterCall(t, 0, "0");
    const size_t dumpBytes = fileBytes(root.path("/data/vendor/camera/footer_full_0100_3HDR.bin")) +
                             fileBytes(root.path("/data/vendor/camera/footer_thumb_0100_3HDR.txt"));
    if (dumpBytes == 0) {
        suite.notes.push_back("the dump frame wrote no files: no dump-frame case");
        return;
    }
    // Each call first removes the files of the call before, so that it creates its files as a
    // device does for each new dump frame: rewriting a file truncated on open is a path of the
    // filesystem's own (ext4 allocates and writes the data at close), several times slower than
    // the plug-in's work, and would be measured instead of it.
    struct DumpFiles {
        std::string full;
        std::string thumb;
        std::string baseline;
    };
    auto files = std::make_shared<DumpFiles>(
            DumpFiles{root.path("/data/vendor/camera/footer_full_0100_3HDR.bin"),
                      root.path("/data/vendor/camera/footer_thumb_0100_3HDR.txt"),
                      root.path("/data/vendor/camera/baseline.bin")});
    auto written = std::make_shared<std::vector<uint8_t>>(dumpBytes, '7');
    addCase(
            suite, "varnik/StatsParse/dump frame (both files)", 2, "1",
            [t, dump, files] {
                unlink(files->full.c_str());
                unlink(files->thumb.c_str());
                measure([&] {
                    return t->statsParse(dump->layout.bytes.data(), &dump->host.result, 2, 15);
                });
            },
            3);
    addCase(
            suite, "baseline/one fwrite of the dump frame's bytes", 2, "1",
            [written, files] {
                unlink(files->baseline.c_str());
                measure([&] {
                    quorlen_baseline_fwrite(files->baseline.c_str(), written->data(),
                                            written->size());
                });
            },
            3);
    suite.ratios.push_back({"dump frame / one fwrite of " + std::to_string(dumpBytes) + " bytes",
                            "varnik/StatsParse/dump frame (both files)",
                            "baseline/one fwrite of the dump frame's bytes", 0.0});
}

}  // namespace

void addFooterCases(BenchSuite& suite) {
    const SensorLibraryApiTable* t = pluginTable("varnik");
    if (t == nullptr || !PluginLibrary::slotFilled(t->statsParse)) {
        suite.notes.push_back("varnik provides no StatsParse");
        return;
    }
    if (!PluginLibrary::slotFilled(t->modeSwitchingSettings)) {
        suite.notes.push_back("varnik provides no ModeSwitchingSettings: no 3HDR footer cases");
        return;
    }
    addEmptyFooterCases(suite, t);
    addSizedFooterCases(suite, t);
    addDumpFrameCases(suite, t);
}

}  // namespace quorlen::bench

#else  // the tree has no footer parser yet

namespace quorlen::bench {
void addFooterCases(BenchSuite& suite) {
    suite.notes.push_back("this tree builds no StatsParse: no footer cases");
}
}  // namespace quorlen::bench

#endif
