// SPDX-License-Identifier: Apache-2.0
// The runner and its protocol: bad requests are refused and the runner keeps serving; records
// cross in the device's layout; library files are checked before any loader sees them; a
// property set mid-run reaches the plug-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "damaged_library.h"
#include "host/elf/elf_info.h"
#include "host/io/host_error.h"
#include "host/plugin/session.h"
#include "host/transport/runner_client.h"
#include "runner/wire_records.h"

namespace sensorhost {
namespace {

namespace fs = std::filesystem;

const std::string kPluginDir = QUORLEN_PLUGIN_DIR;
const std::string kTestDataDir = QUORLEN_TEST_DATA_DIR;

RunnerClient startRunner() {
    return RunnerClient(RunnerLaunch{{kPluginDir + "/" + kRunnerFileName}, "native", ""});
}

// Builds one request: build writes the operation byte and then its fields. The four-byte length
// that precedes a frame on the pipe, as the Python runner below reads it, is not part of what is
// built here.
std::vector<uint8_t> frameOf(const std::function<void(wire::Writer&)>& build) {
    std::vector<uint8_t> frame;
    wire::Writer w(frame);
    build(w);
    return frame;
}

// Loads the plug-in by its full path and returns the handle, the first word of the answer. A
// refused load does not get that far, since request throws HostError on an error answer.
uint32_t loadVarnik(RunnerClient& runner) {
    const auto answer = runner.request(frameOf([](wire::Writer& w) {
        w.u8(wire::kOpLoad);
        w.string(kPluginDir + "/com.quorlen.sensor.varnik.so");
    }));
    wire::Reader r(answer.data(), answer.size());
    return r.u32();
}

std::function<void(wire::Writer&)> sweepOf(uint32_t handle, uint32_t count, uint32_t blockCalls) {
    return [=](wire::Writer& w) {
        w.u8(wire::kOpSweep);
        w.u32(handle);
        w.u8(wire::kSweepExposure);
        w.s32(0);
        // This word and the next are zero in the stride 0 case and nonzero here, so a refusal
        // comes from the count or the block size.
        w.u32(0x3F800000u);
        w.u32(1);
        w.u32(count);
        w.u32(blockCalls);
    };
}

TEST(RunnerProtocol, RefusesBadRequestsAndKeepsServing) {
    RunnerClient runner = startRunner();
    // A FIFO nobody writes: a loader that opened it would wait forever.
    char pattern[] = "/tmp/sensorhost_runner_fifo_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The FIFO bears a real plug-in's file name, so that the file type, not the name, is what gets
    // refused.
    const std::string fifo = std::string(pattern) + "/com.quorlen.sensor.varnik.so";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Loaded before the table is built, since the cases copy the handle. With a valid handle, a
    // bad call is refused for the field the case is about.
    const uint32_t handle = loadVarnik(runner);
    std::ifstream footerFile(kTestDataDir + "/sensorhost_footer_0100.bin", std::ios::binary);
    const std::string footer((std::istreambuf_iterator<char>(footerFile)), {});
    ASSERT_FALSE(footer.empty());
    struct Case {
        const char* name;
        std::function<void(wire::Writer&)> build;
        const char* message;  // part of the runner's answer
    };
    const Case cases[] = {
            {"unknown operation", [](wire::Writer& w) { w.u8('Z'); }, "unknown operation"},
            {"hello with trailing bytes",
             [](wire::Writer& w) {
                 w.u8(wire::kOpHello);
                 // Hello has no fields, so these four bytes are left over once it is read, and
                 // that alone makes the request malformed.
                 w.u32(7);
             },
             "malformed"},
            {"string longer than the frame",
             [](wire::Writer& w) {
                 w.u8(wire::kOpLoad);
                 w.u32(4000);
             },
             "malformed"},
            {"string with a zero byte",
             [](wire::Writer& w) {
                 w.u8(wire::kOpLoad);
                 // The length 8 is given explicitly: six characters, the zero byte and the b.
                 // Without it the string would end at the zero byte and the case would test a
                 // plain path.
                 w.string(std::string("/tmp/a\0b", 8));
             },
             "zero byte"},
            {"FIFO in a library's place",
             [fifo](wire::Writer& w) {
                 w.u8(wire::kOpLoad);
                 w.string(fifo);
             },
             "is a FIFO, not a library file"},
            {"directory in a library's place",
             [](wire::Writer& w) {
                 w.u8(wire::kOpLoad);
                 w.string("/tmp");
             },
             "is a directory, not a library file"},
            {"no such library",
             [](wire::Writer& w) {
                 w.u8(wire::kOpLoad);
                 w.string("/nonexistent/com.quorlen.sensor.varnik.so");
             },
             "nonexistent"},
            {"environment variable of its own",
             [](wire::Writer& w) {
                 w.u8(wire::kOpSetEnv);
                 w.string("LD_PRELOAD");
                 w.string("/tmp/x.so");
             },
             "not settable"},
            {"call on an unknown handle",
             [](wire::Writer& w) {
                 w.u8(wire::kOpCall);
                 w.u32(9);
                 w.u8(wire::kCalculateExposure);
                 // A count of 0 needs no inputs, so the handle is the only thing wrong.
                 w.u32(0);
             },
             "handle"},
            {"call of an unknown function",
             [handle](wire::Writer& w) {
                 w.u8(wire::kOpCall);
                 w.u32(handle);
                 w.u8(42);
                 w.u32(0);
             },
             "unknown function"},
            {"batch larger than allowed",
             [handle](wire::Writer& w) {
                 w.u8(wire::kOpCall);
                 w.u32(handle);
                 w.u8(wire::kCalculateExposure);
                 // No inputs follow, yet the answer is "too large" and not "wrong input size": the
                 // count is checked before the size of the inputs.
                 w.u32(wire::kMaxBatchCalls + 1);
             },
             "too large"},
            {"inputs shorter than the count says",
             [handle](wire::Writer& w) {
                 w.u8(wire::kOpCall);
                 w.u32(handle);
                 w.u8(wire::kCalculateExposure);
                 w.u32(2);
                 // Inputs for one call where the count says two.
                 w.grow(wire::kCalcInBytes);
             },
             "wrong input size"},
            {"footer length past the frame",
             [handle](wire::Writer& w) {
                 w.u8(wire::kOpCall);
                 w.u32(handle);
                 w.u8(wire::kStatsParse);
                 w.u32(1);
                 // One StatsParse call is 16 bytes, a size for each buffer, the result record,
                 // then the footer's length and its bytes. Here the length claims 100000 bytes and
                 // none follow.
                 w.grow(16 + 4 * wire::kStatsBuffers + wire::kStatsResultBytes);
                 w.u32(100000);
             },
             "footer size"},
            {"footer the bounds check refuses",
             [handle](wire::Writer& w) {
                 w.u8(wire::kOpCall);
                 w.u32(handle);
                 w.u8(wire::kStatsParse);
                 w.u32(1);
                 w.grow(16 + 4 * wire::kStatsBuffers + wire::kStatsResultBytes);
                 // This length is true, with 16 bytes following, so the request passes the size
                 // check and the refusal concerns the footer itself.
                 w.u32(16);
                 w.grow(16);
             },
             "footer refused"},
            {"sweep with stride 0",
             [handle](wire::Writer& w) {
                 w.u8(wire::kOpSweep);
                 w.u32(handle);
                 w.u8(wire::kSweepExposure);
                 w.s32(0);
                 w.u32(0);
                 w.u32(0);
                 w.u32(10);
                 w.u32(10);
             },
             "malformed sweep"},
            // Counts whose block arithmetic wraps in 32 bits, and one just past the call cap:
            // each answered at once, before a call runs.
            {"sweep of 2^32-1 calls in blocks of 2", sweepOf(handle, 0xFFFFFFFFu, 2),
             "malformed sweep"},
            {"sweep of 2^32-1 calls in blocks of 2^31+1", sweepOf(handle, 0xFFFFFFFFu, 0x80000001u),
             "malformed sweep"},
            {"sweep of 2^32-1 calls in one block", sweepOf(handle, 0xFFFFFFFFu, 0xFFFFFFFFu),
             "malformed sweep"},
            {"sweep one call past the cap", sweepOf(handle, wire::kMaxSweepCalls + 1, 4096),
             "malformed sweep"},
            {"StatsParse batch whose answer passes a frame",
             [handle, footer](wire::Writer& w) {
                 // Each call asks for every buffer at its largest: 5 MiB of answer per call.
                 w.u8(wire::kOpCall);
                 w.u32(handle);
                 w.u8(wire::kStatsParse);
                 // Sixteen calls at 5 MiB each would need an 80 MiB answer, though the request is
                 // small. The footer comes from the test data, so that the calls are not refused
                 // for a bad footer instead of for the answer's size.
                 constexpr uint32_t kCalls = 16;
                 w.u32(kCalls);
                 for (uint32_t i = 0; i < kCalls; ++i) {
                     w.grow(16);
                     for (uint32_t b = 0; b < wire::kStatsBuffers; ++b) {
                         w.u32(wire::kMaxStatsBufferBytes);
                     }
                     w.grow(wire::kStatsResultBytes);
                     w.u32(static_cast<uint32_t>(footer.size()));
                     w.bytes(footer.data(), footer.size());
                 }
             },
             "exceed a frame"},
    };
    // All cases share one runner, so bytes or state left over from a refused request would show in
    // the hello after it or in a later case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            runner.request(frameOf(c.build));
            ADD_FAILURE() << "accepted";
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Still serving: a hello is answered.
        EXPECT_NO_THROW(runner.request(frameOf([](wire::Writer& w) { w.u8(wire::kOpHello); })));
    }
    fs::remove_all(pattern);
}

TEST(RunnerProtocol, AnAllocationFailureIsAnErrorAnswerAndTheRunnerGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitized runner reserves more address space than the limit allows";
#endif
    // 40 MB of address space: the runner and a plug-in fit, a 60 MiB frame does not.
    RunnerClient runner(
            RunnerLaunch{{"/usr/bin/prlimit", "--as=41943040", kPluginDir + "/" + kRunnerFileName},
                         "native",
                         ""});
    // Loading under the limit shows that the runner and a plug-in fit, so the failures below come
    // from the frame's size.
    loadVarnik(runner);
    struct Case {
        const char* name;
        size_t padding;  // bytes after the operation byte
        const char* message;
    };
    const Case cases[] = {
            {"a frame the runner cannot hold", 60u << 20, "out of memory: the request was not run"},
            {"a frame it can", 1u << 20, "malformed request"},
            {"the large one again", 60u << 20, "out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A hello followed by zero bytes. 60 MiB is 62914560 bytes, above the limit of 41943040,
        // so the runner cannot hold the frame; 1 MiB fits, is read whole and is refused as
        // malformed for its trailing bytes.
        std::vector<uint8_t> frame(1 + c.padding, 0);
        frame[0] = wire::kOpHello;
        try {
            runner.request(frame);
            ADD_FAILURE() << "accepted";
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // The runner must have taken the whole refused frame off the pipe: leftover bytes would be
        // read as the length of this next request.
        EXPECT_NO_THROW(runner.request(frameOf([](wire::Writer& w) { w.u8(wire::kOpHello); })));
    }
}

TEST(RunnerProtocol, SettingsRequestCrossesInTheDeviceLayout) {
    // Device offsets of the request: the words after the map pointer keep their ARM offsets.
    ExposureSettingsRequest request;
    // Clears padding and pointers too, so that the fields set below are the only nonzero ones.
    std::memset(static_cast<void*>(&request), 0, sizeof(request));
    request.analogGainCode = 0x11;
    request.snapLineCountC = 0x22;
    request.frameLengthMode = 0x33;
    request.hdrExposureMode = 0x44;
    uint8_t bytes[wire::kSettingsRequestBytes];
    wire::SettingsRequestWire::toWire(request, bytes);
    struct Word {
        uint32_t offset;
        uint32_t value;
    };
    // The map pointer takes 4 bytes on the device, so analogGainCode stands at 4. On a 64-bit host
    // the pointer takes 8 and the fields after it move, so a plain copy of the struct would miss
    // these offsets.
    for (const Word& word : {Word{4, 0x11}, Word{48, 0x22}, Word{68, 0x33}, Word{176, 0x44}}) {
        SCOPED_TRACE(word.offset);
        EXPECT_EQ(wire::Reader::load32(bytes + word.offset), word.value);
    }
    ExposureSettingsRequest back;
    std::memset(static_cast<void*>(&back), 0, sizeof(back));
    wire::SettingsRequestWire::fromWire(bytes, back);
    EXPECT_EQ(back.hdrExposureMode, 0x44u);
    EXPECT_EQ(back.snapLineCountC, 0x22);
}

TEST(RunnerProtocol, StatsResultCrossesInTheDeviceLayout) {
    StatsParseResult result;
    std::memset(static_cast<void*>(&result), 0, sizeof(result));
    // Different values, so that two fields changing places would be noticed. The offsets checked
    // below are the device's, where a pointer takes 4 bytes.
    result.primaryBlockBytes = 0x101;
    result.secondaryBufferKind = 0x202;
    result.thumbFlags = 0x303;
    uint8_t bytes[wire::kStatsResultBytes];
    wire::StatsResultWire::toWire(result, bytes);
    EXPECT_EQ(wire::Reader::load32(bytes + 32), 0x101u);
    EXPECT_EQ(wire::Reader::load32(bytes + 88), 0x202u);
    EXPECT_EQ(wire::Reader::load32(bytes + 272), 0x303u);
}

// Gives each test a new directory under /tmp and deletes it with its contents afterwards. The
// aliases below lend it other suite names, so the tests are listed by subject.
class ScratchDir : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/sensorhost_runner_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

using LibraryFileCheck = ScratchDir;

TEST_F(LibraryFileCheck, RefusesDamagedFilesWithOneLine) {
    std::ifstream in(kPluginDir + "/com.quorlen.sensor.varnik.so", std::ios::binary);
    const std::string library((std::istreambuf_iterator<char>(in)), {});
    // One cut below keeps 4096 bytes, so the file must be well above that for the cut to remove
    // something. This also catches a library that could not be read, which would give an empty
    // string.
    ASSERT_GT(library.size(), 8192u);
    struct Case {
        std::string name;
        std::string bytes;
        std::string message;
        // The runner's own check refuses the file too (a cut into the section headers, which
        // no loader reads, is the host's finding alone).
        bool runnerRefuses = true;
    };
    std::vector<Case> cases = {
            {"empty", "", "empty file"},
            {"text", "not a library\n", "not an ELF file"},
            {"ELF header cut", library.substr(0, 20), "ELF"},
            {"cut to 1000 bytes", library.substr(0, 1000), "truncated"},
            {"cut to 3000 bytes", library.substr(0, 3000), "truncated"},
            {"cut to 4 KB", library.substr(0, 4096), "truncated"},
            {"last byte missing", library.substr(0, library.size() - 1), "truncated", false},
    };
    for (const testing::DynamicCorruption& c : testing::kDynamicCorruptions) {
        // Each row sets one dynamic entry to a value from the shared table and leaves the choice
        // of entries to that table, so a row added there is tested here too.
        std::string bytes = testing::withDynamicEntry(library, c.tag, c.value);
        if (!bytes.empty()) {  // entries this build's linker did not write have no row
            cases.push_back({c.name, bytes, "lies outside"});
        }
    }
    RunnerClient runner = startRunner();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / "com.quorlen.sensor.varnik.so";
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before it is read. Every case reuses the path, hence trunc.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        try {
            readElfFile(path.string());
            ADD_FAILURE() << "accepted";
        } catch (const HostError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
        // Nothing reaches the runner's loader either.
        Session session(SessionOptions{{dir_.string()}, "", ""});
        // A new session for each case, with dir_ as its only plug-in directory, finds the damaged
        // file under varnik's name and must refuse it.
        EXPECT_THROW(session.plugin("varnik"), HostError);
        // The runner driven directly answers with the reason, and goes on serving.
        if (c.runnerRefuses) {
            try {
                runner.request(frameOf([&](wire::Writer& w) {
                    w.u8(wire::kOpLoad);
                    w.string(path.string());
                }));
                ADD_FAILURE() << "the runner loaded it";
            } catch (const HostError& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        }
        EXPECT_NO_THROW(runner.request(frameOf([](wire::Writer& w) { w.u8(wire::kOpHello); })));
    }
    EXPECT_THROW(readElfFile(dir_.string()), HostError);
}

TEST(LibraryFile, ReadsTheDynamicSectionAndExports) {
    const ElfFileInfo info = readElfFile(kPluginDir + "/com.quorlen.sensor.teloma.so");
    EXPECT_EQ(info.soname, "com.quorlen.sensor.teloma.so");
    EXPECT_TRUE(info.bindNow);
    EXPECT_FALSE(info.textrel);
    // One export and no more: a helper symbol that became visible would fail here. The lines below
    // read index 0, so the test stops on any other count.
    ASSERT_EQ(info.exported.size(), 1u);
    EXPECT_EQ(info.exported[0].name, "GetSensorLibraryAPIs");
    EXPECT_EQ(info.exported[0].binding, "GLOBAL");
    EXPECT_EQ(info.exported[0].visibility, "DEFAULT");
}

using RunnerStopping = ScratchDir;

// A stand-in runner that speaks the protocol and dies at a chosen point, by a signal, as a
// runner crashing inside the loader, a plug-in or its unload would.
const char* const kDyingRunner = R"(import os, signal, struct, sys
mode = sys.argv[0][:-3].rsplit("_", 1)[1]  # dying_runner_L.py dies at L
def die():
    sys.stderr.write("==1==ERROR: AddressSanitizer: SEGV on unknown address\n" * 3)
    sys.stderr.flush()
    os.kill(os.getpid(), signal.SIGSEGV)
def answer(payload):
    sys.stdout.buffer.write(struct.pack("<I", len(payload) + 1) + b"\0" + payload)
    sys.stdout.buffer.flush()
while True:
    header = sys.stdin.buffer.read(4)
    if len(header) < 4:
        if mode == "unload":
            die()
        sys.exit(0)
    frame = sys.stdin.buffer.read(struct.unpack("<I", header)[0])
    op = frame[:1]
    if mode == op.decode():
        die()
    if op == b"H":
        answer(struct.pack("<III", 1, 64, 6) + b"x86_64")
    elif op == b"L":
        answer(struct.pack("<I", 0) + struct.pack("<I", 0xA5A5A5A5) * 16 + struct.pack("<I", 0))
    else:
        answer(b"")
)";

TEST_F(RunnerStopping, ARunnerThatDiesIsOneLineNamingLibraryAndStep) {
    // The script takes its mode from its own file name: dying_runner_L.py gives L. Writing it
    // twice for one mode yields the same path, so the expected message and the launch name the
    // same file.
    const auto scriptFor = [&](const std::string& mode) {
        const fs::path script = dir_ / ("dying_runner_" + mode + ".py");
        std::ofstream(script) << kDyingRunner;
        return script.string();
    };
    const std::string library = kPluginDir + "/com.quorlen.sensor.varnik.so";
    const auto load = [&](RunnerClient& runner) {
        runner.request(frameOf([&](wire::Writer& w) {
            w.u8(wire::kOpLoad);
            w.string(library);
        }));
    };
    // Loads first, so that the message can name the library. Handle 0 is the one the script
    // answers to a load, and a count of 0 needs no inputs.
    const auto call = [&](RunnerClient& runner) {
        load(runner);
        runner.request(frameOf([](wire::Writer& w) {
            w.u8(wire::kOpCall);
            w.u32(0);
            w.u8(wire::kStatsParse);
            w.u32(0);
        }));
    };
    struct Case {
        const char* name;
        const char* mode;  // where the stand-in dies
        bool showStderr;
        std::function<void(RunnerClient&)> drive;
        std::string message;  // the whole message up to the log file's name
    };
    const Case cases[] = {
            {"at the first request", "H", false, [](RunnerClient&) {},
             "the runner for " + scriptFor("H") + " stopped (signal 11) while starting"},
            {"while loading", "L", false, load,
             "the runner for " + library + " stopped (signal 11) while loading"},
            {"while calling", "C", false, call,
             "the runner for " + library + " stopped (signal 11) while calling StatsParse"},
            {"while loading, its messages shown", "L", true, load,
             "the runner for " + library + " stopped (signal 11) while loading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerLaunch launch{{"/usr/bin/python3", scriptFor(c.mode)}, "native", ""};
        launch.showStderr = c.showStderr;
        try {
            // Construction belongs inside the try: the client sends its hello here, so in mode H
            // the runner dies before drive is called, and the message names the script because no
            // library has been asked for.
            RunnerClient runner(launch);
            c.drive(runner);
            ADD_FAILURE() << "no error";
        } catch (const RunnerStopped& e) {
            const std::string message = e.what();
            // rfind from position 0 finds the text only at the very start, so this checks a
            // prefix. Signal 11 is SIGSEGV on Linux, which the script sends to itself.
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            const std::string logMark = "; its messages are in ";
            const size_t at = message.find(logMark);
            if (c.showStderr) {
                EXPECT_EQ(at, std::string::npos) << message;
            } else {
                ASSERT_NE(at, std::string::npos) << message;
                const std::string log = message.substr(at + logMark.size());
                std::ifstream in(log);
                const std::string text((std::istreambuf_iterator<char>(in)), {});
                EXPECT_NE(text.find("AddressSanitizer"), std::string::npos) << log;
                // The log outlives the client so that it can be read after the failure, and the
                // test has to delete it.
                fs::remove(log);
            }
        }
        // A failure already thrown must not be reported a second time through this function.
        EXPECT_EQ(takeRunnerFailure(), "");
    }
}

TEST_F(RunnerStopping, ARunnerThatDiesAtUnloadMakesTheRunAnError) {
    const auto scriptFor = [&](const std::string& mode) {
        const fs::path script = dir_ / ("dying_runner_" + mode + ".py");
        std::ofstream(script) << kDyingRunner;
        return script.string();
    };
    const std::string library = kPluginDir + "/com.quorlen.sensor.varnik.so";
    // The stored failure outlives a single client, so this makes sure that no earlier test left
    // one behind.
    EXPECT_EQ(takeRunnerFailure(), "");
    {
        // The runner dies only when the client goes out of scope: its input ends, and in mode
        // unload the script answers that with SIGSEGV. There is no request left to throw from, so
        // the failure is kept for takeRunnerFailure.
        RunnerClient runner(RunnerLaunch{{"/usr/bin/python3", scriptFor("unload")}, "native", ""});
        runner.request(frameOf([&](wire::Writer& w) {
            w.u8(wire::kOpLoad);
            w.string(library);
        }));
    }
    const std::string failure = takeRunnerFailure();
    EXPECT_EQ(failure.rfind("the runner for " + library +
                                    " stopped (signal 11) while unloading; "
                                    "its messages are in ",
                            0),
              0u)
            << failure;
    // " are in " is 8 characters long, so what follows is the log's name; the test deletes that
    // file.
    fs::remove(failure.substr(failure.find(" are in ") + 8));
    EXPECT_EQ(takeRunnerFailure(), "");  // reported once
    {
        // A clean end leaves nothing behind.
        RunnerClient runner(RunnerLaunch{{"/usr/bin/python3", scriptFor("none")}, "native", ""});
    }
    // Mode none matches no operation, and the script exits with 0 when its input ends.
    EXPECT_EQ(takeRunnerFailure(), "");
}

using RunnerProperties = ScratchDir;

// A property set after the plug-in is loaded reaches the stand-in the plug-in reads: with the
// dump property on, frame 100 writes its dump files below the device root.
TEST_F(RunnerProperties, PropertySetMidRunReachesThePlugIn) {
    Session session(SessionOptions{{kPluginDir}, "", ""});
    session.setDeviceRoot(dir_.string());
    Plugin& varnik = session.plugin("varnik");
    std::vector<uint8_t> footer(0x300, 0);
    footer[0x100] = 0xF0;
    footer[0x101] = 0x0D;
    footer[0x103] = 100;  // frame number 100
    const auto parse = [&] {
        StatsParseResult result;
        // The fill covers the pointers as well, so each of them must be set to a real buffer
        // before the call.
        std::memset(static_cast<void*>(&result), 0x5C, sizeof(result));
        std::vector<uint8_t> buffers[wire::kStatsBuffers];
        StatsBufferSizes sizes{{1, 1, 1, 1, wire::kThumbTableBytes}};
        uint8_t** pointers[wire::kStatsBuffers];
        // Collects the addresses of the result's buffer pointers, so that writing through them in
        // the loop makes each point at its own buffer. The buffers are locals of the lambda and
        // live until the call has returned.
        wire::StatsResultWire::pointers(result, pointers);
        for (uint32_t b = 0; b < wire::kStatsBuffers; ++b) {
            buffers[b].assign(sizes.bytes[b], 0x5C);
            *pointers[b] = buffers[b].data();
        }
        varnik.statsParse(footer, result, 2, 15, sizes, 0x5C);
    };
    const fs::path dumps = dir_ / "data/vendor/camera";
    parse();
    // is_empty throws for a missing path, so exists is asked first. Without the property, a
    // missing and an empty directory both pass.
    EXPECT_FALSE(fs::exists(dumps) && !fs::is_empty(dumps));
    fs::create_directories(dumps);
    // The plug-in stays loaded: the two parses use the same footer and differ in this property and
    // in the directory now being there.
    session.setProperty("persist.vendor.camera.3HDR.dump", "1");
    parse();
    EXPECT_FALSE(fs::is_empty(dumps));
}

}  // namespace
}  // namespace sensorhost
