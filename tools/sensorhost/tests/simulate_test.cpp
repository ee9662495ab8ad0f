// SPDX-License-Identifier: Apache-2.0
// `sensorhost simulate`: the modelled sensor's register file and latencies, the scene's
// timeline, and the closed loop run end to end against the built plug-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/io/host_error.h"
#include "host/io/json_values.h"
#include "host/plugin/session.h"
#include "host/records/register_map.h"
#include "host/transport/runner_client.h"
#include "render/png_image.h"
#include "runner/wire_records.h"
#include "sim/draw_lanes.h"
#include "sim/exposure_render.h"
#include "sim/model.h"
#include "sim/record_writer.h"
#include "sim/scene.h"
#include "sim/simulation.h"
#include "tool_process.h"

namespace sensorhost::sim {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::ToolOutcome;
using test::traceLines;

// --- the model on its own ------------------------------------------------------------------------

RegisterSettingList listOf(const std::vector<std::array<uint32_t, 3>>& writes) {
    // Value-initialised, so entries past the count stay zero. Each triple is address, data and
    // data size in bytes, while the address size is fixed at 2. The index is not checked against
    // the array here, so a case must not hold more writes than the list has entries.
    RegisterSettingList list{};
    list.count = static_cast<uint32_t>(writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        list.entries[i].registerAddr = writes[i][0];
        list.entries[i].registerData = writes[i][1];
        list.entries[i].dataSize = writes[i][2];
        list.entries[i].addrSize = 2;
    }
    return list;
}

// The map is zeroed before it is filled, so a field that the default JSON leaves out reads as zero
// and not as an indeterminate value.
SensorRegisterMap defaultMap() {
    SensorRegisterMap map{};
    fillRegisterMap(map, defaultRegisterMapJson(), "map");
    return map;
}

// One batch of writes is queued before frame 5 and the decoded state is then read frame by frame,
// so a group that takes effect too early or too late shows up against the values of the groups
// around it.
TEST(SimModel, WritesTakeEffectAfterTheirGroupsLatency) {
    // Lines and frame length two frames after the write, gains one: written before frame 5, the
    // gain is in frame 5 and the lines only in frame 6.
    SensorModel model(builtinModel("varnik"), defaultMap());
    // The codes are fixed point: 64 over 32 is an analog gain of 2, and 512 over 256 a digital
    // gain of 2. The arguments after the list are the frame the writes precede and an extra delay
    // for the exposure groups, here none.
    model.write(listOf({{0x0340, 4000, 2}, {0x0202, 2000, 2}, {0x0204, 64, 2}, {0x020E, 512, 2}}),
                5, 0);
    struct Case {
        const char* name;
        uint32_t frame;
        uint64_t lines;
        double analog;
        double digital;
        uint64_t frameLength;
    };
    // Until the writes are due the power-on values hold: 825 lines, a quarter of the 3300-line
    // frame, at unity gains. The middle row is the telling one, with the new gains beside the old
    // lines and frame length.
    const Case cases[] = {
            {"before the write is due", 4, 825, 1.0, 1.0, 3300},
            {"gains in the next frame", 5, 825, 2.0, 2.0, 3300},
            {"lines and frame length a frame later", 6, 2000, 2.0, 2.0, 4000},
    };
    // The cases share one model and move it on from where the last case left it, so their frames
    // must stay in ascending order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.advanceTo(c.frame);
        const SensorState s = model.state();
        EXPECT_EQ(s.lines[0], c.lines);
        EXPECT_DOUBLE_EQ(s.analogGain, c.analog);
        EXPECT_DOUBLE_EQ(s.digitalGain[0], c.digital);
        EXPECT_EQ(s.frameLength, c.frameLength);
    }
}

// Raw register writes go in and lines, gains and frame length come out, with no plug-in or
// controller involved. A failure here therefore points at the model's decoding or the default map
// and not at the loop.
TEST(SimModel, DecodesEachSensorsRegistersThroughItsSheetAndTheMap) {
    struct Case {
        const char* name;
        const char* sensor;
        std::vector<std::array<uint32_t, 3>> writes;
        bool threeExposures;
        // Indexed A, B, C. An exposure the sensor does not run reads 0 lines and 0 digital gain,
        // as B and C do in the single-exposure varnik and brisca cases; teloma outside 3HDR still
        // reports a C at its power-on 825 lines, scaled by its shift.
        std::array<uint64_t, 3> lines;
        double analog;
        std::array<double, 3> digital;
        uint64_t frameLength;
    };
    // The same varnik register serves different exposures by mode. With three exposures 0x0202
    // sets C, 50 lines, and 0x0226 sets A, 800 lines; with one, 0x0202 sets A. Teloma and brisca
    // take 16-bit values as two one-byte writes, high byte first: 0x12 then 0x34 is 0x1234, and
    // teloma's shift of 3 makes that 37280 lines. Brisca's digital 0x0300 is 768 over 512, or 1.5,
    // and its analog code 16 is 1 + 16/16, or 2.
    const Case cases[] = {
            {"varnik 3HDR: A and B at fixed registers, C at the map's",
             "varnik",
             {{0xFCFC, 0x4000, 2},
              {0x0B30, 0x0101, 2},
              {0x0340, 3300, 2},
              {0x0202, 50, 2},
              {0x0204, 96, 2},
              {0x020E, 128, 2},
              {0x022C, 200, 2},
              {0x0240, 256, 2},
              {0x0226, 800, 2},
              {0x0230, 512, 2}},
             true,
             {800, 200, 50},
             3.0,
             {2.0, 1.0, 0.5},
             3300},
            {"varnik: a write on another page does not reach the exposure registers",
             "varnik",
             {{0xFCFC, 0x2000, 2}, {0x0202, 77, 2}, {0xFCFC, 0x4000, 2}, {0x0204, 64, 2}},
             false,
             {825, 0, 0},
             2.0,
             {1.0, 0.0, 0.0},
             3300},
            {"teloma: line counts and frame length scaled by their shifts",
             "teloma",
             {{0x0702, 3, 1},
              {0x0704, 2, 1},
              {0x0705, 2, 1},
              {0x0340, 0x12, 1},
              {0x0341, 0x34, 1},
              {0x0226, 0x10, 1},
              {0x0227, 0x00, 1},
              {0x0204, 0x00, 1},
              {0x0205, 0x40, 1},
              {0x0230, 0x02, 1},
              {0x0231, 0x00, 1}},
             false,
             {0x1000u << 2, 0, 825u << 2},
             2.0,
             {2.0, 0.0, 1.0},
             uint64_t{0x1234} << 3},
            {"brisca: analog code k is 1 + k/16, digital in 9 fraction bits",
             "brisca",
             {{0x0202, 0x01, 1},
              {0x0203, 0x00, 1},
              {0x0204, 0x00, 1},
              {0x0205, 16, 1},
              {0x0214, 0x03, 1},
              {0x0215, 0x00, 1},
              {0x021A, 0x03, 1},
              {0x021B, 0x00, 1}},
             false,
             {256, 0, 0},
             2.0,
             {1.5, 0.0, 0.0},
             2780},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelDescription d = builtinModel(c.sensor);
        // With a latency of 1 in all groups, a list written before frame 0 is in effect in frame
        // 0. The sensors' own latencies would otherwise leave some groups at their power-on values
        // when the state is read.
        d.latency.fill(1);
        SensorModel model(d, defaultMap());
        model.write(listOf(c.writes), 0, 0);
        model.advanceTo(0);
        const SensorState s = model.state();
        EXPECT_EQ(s.threeExposures, c.threeExposures);
        // The digital gain is checked per exposure, but the analog gain is a single value that the
        // three share.
        for (size_t x = 0; x < 3; ++x) {
            EXPECT_EQ(s.lines[x], c.lines[x]) << "exposure " << x;
            EXPECT_DOUBLE_EQ(s.digitalGain[x], c.digital[x]) << "exposure " << x;
        }
        EXPECT_DOUBLE_EQ(s.analogGain, c.analog);
        EXPECT_EQ(s.frameLength, c.frameLength);
    }
}

// White balance shares the list with the analog gain but is outside the groups that the fault
// holds back, so one write must split over two frames.
TEST(SimModel, LateExposureFaultDelaysOnlyTheExposureGroups) {
    ModelDescription d = builtinModel("teloma");
    SensorModel model(d, defaultMap());
    // The last argument holds the exposure groups back by one frame. Analog code 0x0040 is 64 over
    // 32, a gain of 2, due in frame 1; the red white balance, 512 over 256, is also 2 but is due
    // in frame 0.
    model.write(listOf({{0x0204, 0x00, 1}, {0x0205, 0x40, 1}, {0x0D82, 512, 2}}), 0, 1);
    model.advanceTo(0);
    EXPECT_DOUBLE_EQ(model.state().analogGain, 1.0);
    EXPECT_DOUBLE_EQ(model.state().whiteBalance[0], 2.0);
    model.advanceTo(1);
    EXPECT_DOUBLE_EQ(model.state().analogGain, 2.0);
}

// The renderer against the model's formula sample by sample: every sample, sum, histogram bin
// and row mean the same to the bit, and the noise generator left at the same draw, across the
// paths the renderer takes (uniform rows, per-sample light, either gain order, clipping at both
// ends, a negative converter input, no read noise).
TEST(SimRender, GivesTheSampleBySampleFormsBits) {
    // Each field steers the renderer into or out of one of its paths: analogFirst picks the order
    // of the two gains, pixelsPerSample sets how far shot noise averages out, and a high read
    // noise over a tiny signal drives the converter's input below zero.
    struct Case {
        const char* name;
        const char* pattern;
        double level;
        double flickerHz;
        uint64_t lines;
        double analog;
        double digital;
        bool analogFirst;
        double readNoise;
        uint32_t blackLevel;
        uint32_t pixelsPerSample;
        // Cases that leave this out are lit at the reference temperature, where the three channel
        // weights are exactly 1. The last case sets 2800 K, so that unequal weights also go
        // through the comparison.
        double cct = kReferenceCct;
    };
    const Case cases[] = {
            {"flat", "flat", 0.1, 0, 825, 1.0, 1.0, true, 3.0, 64, 256},
            {"flat under flicker", "flat", 0.2, 50, 1650, 2.0, 1.0, true, 3.0, 64, 256},
            {"gradient under flicker", "gradient", 0.15, 60, 206, 1.5, 1.25, true, 3.0, 64, 256},
            {"picture", "image", 0.3, 0, 3000, 1.0, 0.98, true, 3.0, 64, 256},
            {"clipped at full scale", "gradient", 100.0, 0, 3000, 16.0, 4.0, true, 3.0, 64, 256},
            {"black, noisy, digital first", "flat", 0.00005, 0, 10, 256.0, 16.0, false, 40.0, 200,
             1},
            {"black, noisy, analog first", "flat", 0.00005, 50, 10, 4.0, 2.0, true, 40.0, 200, 1},
            {"digital first, gradient", "gradient", 0.01, 50, 400, 8.0, 3.0, false, 3.0, 0, 4},
            {"no read noise, no black", "flat", 0.05, 0, 500, 1.0, 1.0, true, 0.0, 0, 256},
            {"zero gain", "gradient", 0.1, 0, 825, 0.0, 1.0, true, 3.0, 64, 256},
            {"warm light, high digital gain", "gradient", 0.02, 0, 825, 2.0, 7.5, true, 3.0, 64, 16,
             2800.0},
    };
    // A repeatable picture with no smooth runs: the product modulo 60000 scatters neighbouring
    // samples, and the offset leaves out one sample in 13. The largest value is 59999 + 500 =
    // 60499, which still fits in 16 bits.
    std::vector<uint16_t> picture(80 * 50);
    for (size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<uint16_t>((i * 7919) % 60000 + (i % 13 == 0 ? 0 : 500));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelDescription m = builtinModel("varnik");
        m.analogFirst = c.analogFirst;
        m.readNoise = c.readNoise;
        m.blackLevel = c.blackLevel;
        m.pixelsPerSample = c.pixelsPerSample;
        SceneDescription scene;
        // A picture gets its level set directly, after the samples, while a pattern carries its
        // level in its text.
        if (std::string(c.pattern) == "image") {
            setSceneImage(scene, 80, 50, picture);
            scene.level = c.level;
        } else {
            // std::to_string prints six decimals, so the smallest level used here, 0.00005,
            // survives as 0.000050. A level under half a millionth would turn into 0 and the case
            // would test a black scene.
            parseScenePattern(std::string(c.pattern) + ":" + std::to_string(c.level), scene);
        }
        scene.flickerHz = c.flickerHz;
        scene.flickerAmplitude = c.flickerHz > 0 ? 0.4 : 0.0;
        scene.cct = c.cct;
        SensorState state;
        // Integer division gives the three exposures different lengths: 825 lines become 825, 206
        // and 51. In the two black cases 10 lines become 10, 2 and 0, so an exposure of no light
        // at all is compared as well.
        state.lines = {c.lines, c.lines / 4, c.lines / 16};
        state.analogGain = c.analog;
        state.digitalGain = {c.digital, c.digital, c.digital};
        // Red and blue gains differ from green's and from each other, so a renderer that swapped
        // or shared channels could not match.
        state.whiteBalance = {1.5, 1.0, 1.75};
        // Built once and used for the three exposures in turn, whereas the reference form is
        // handed the model and scene on each call. State that leaked from one exposure into the
        // next would show as a difference.
        const ExposureRenderer renderer(m, scene);
        for (size_t x = 0; x < 3; ++x) {
            // Two generators from the same seed, one for each form, so that both see the same
            // noise. The seed changes with the exposure, 11, 12 and 13, so the exposures do not
            // repeat one another's draws.
            Random fast(11 + x);
            Random plain(11 + x);
            auto got = std::make_unique<ExposureImage>();
            auto want = std::make_unique<ExposureImage>();
            renderer.render(state, x, 7, 123456.5, fast, *got);
            renderExposureSampleBySample(m, state, x, scene, 7, 123456.5, plain, *want);
            for (size_t ch = 0; ch < 3; ++ch) {
                // An assertion, so the first colour that differs ends the test before the sums and
                // histogram, which would differ as a consequence.
                ASSERT_EQ(got->rgb[ch], want->rgb[ch]) << "colour " << ch << ", exposure " << x;
            }
            EXPECT_EQ(got->luma, want->luma);
            EXPECT_EQ(got->sumLuma, want->sumLuma);
            EXPECT_EQ(got->sumRgb, want->sumRgb);
            EXPECT_EQ(got->clipped, want->clipped);
            EXPECT_EQ(got->histogram, want->histogram);
            EXPECT_EQ(got->rowMeans, want->rowMeans);
            // One more draw from each generator compares their positions. A renderer that used a
            // different number of draws could give the right image here and still shift the noise
            // of whatever is rendered next from the same generator.
            EXPECT_EQ(fast.next(), plain.next());
        }
    }
}

// The generator's bulk draws against one draw after another: the same values in the same
// places and the generator left at the same draw, for counts below the lanes' minimum, at it,
// with a remainder past the lanes' whole steps, and an exposure's and a frame's worth; the
// jump against stepping.
TEST(SimNoise, BulkDrawsAreTheDrawsOneAfterAnother) {
    // The counts sit around the points where a lane implementation changes path: nothing to draw,
    // one below the minimum, exactly at it, and sizes that leave a remainder. A count of 0 must
    // leave the generator where it was.
    const size_t counts[] = {0,
                             1,
                             7,
                             kLaneDrawsMin - 1,
                             kLaneDrawsMin,
                             kLaneDrawsMin + 13,
                             1000,
                             kThumbSamples,
                             kThumbSamples + 3,
                             3 * kThumbSamples + 5};
    for (const uint64_t seed : {uint64_t{1}, uint64_t{7}, uint64_t{0xFFFFFFFF}}) {
        for (const size_t count : counts) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << count << " draws");
            Random bulk(seed);
            Random single(seed);
            // A draw first, so that the bulk run starts from a state a seed does not give.
            EXPECT_EQ(bulk.next(), single.next());
            // One element more than asked for, holding a marker. It shows a write past the end,
            // and it also keeps the buffer non-empty when the count is 0.
            std::vector<uint64_t> got(count + 1, 0xA5A5A5A5A5A5A5A5ull);
            bulk.fill(got.data(), count);
            std::vector<uint64_t> want(count);
            for (uint64_t& w : want) {
                w = single.next();
            }
            // Compares the first count values and leaves out the marker, which has its own check.
            EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
            EXPECT_EQ(got[count], 0xA5A5A5A5A5A5A5A5ull) << "written past the count";
            // The bulk fill must leave the state where count single steps would, or the next
            // consumer's noise would depend on how the draws before it were batched.
            EXPECT_EQ(bulk.next(), single.next());
        }
    }
    // Distances of one step, a small odd number, 768 and three times 768. A jump must land where
    // that many steps land, since a lane started at the wrong place would give valid-looking but
    // wrong draws.
    for (const size_t distance : {size_t{1}, size_t{63}, size_t{768}, size_t{2304}}) {
        SCOPED_TRACE(testing::Message() << "jump of " << distance);
        // The state must not be all zero: xoshiro maps zero to zero, so jump and step would agree
        // whatever the distance. The top bit of the last word is set so that shifts and rotations
        // have a bit to lose or carry.
        std::array<uint64_t, 4> s{{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull, 1, 1ull << 63}};
        // Taken before the loop, which then steps s itself in place. In the other order the jump
        // would start from the state that is meant to be its result.
        const std::array<uint64_t, 4> jumped = xoshiroJump(s, distance);
        for (size_t i = 0; i < distance; ++i) {
            xoshiroStep(s);
        }
        EXPECT_EQ(jumped, s);
    }
}

// The record writer against nlohmann's dump() of the same object built key by key: numbers at
// the edges of the shortest-text routine, integers at their limits, strings with every escape,
// nesting and empty containers, hexText of short and long values.
TEST(SimRecord, WriterGivesTheBytesOfDump) {
    // Covers both signs of zero, whole numbers that must keep their .0, the smallest subnormal and
    // the largest finite value. NaN and infinity have no JSON form and nlohmann writes them as
    // null, so the writer has to do the same.
    const double doubles[] = {0.0,
                              -0.0,
                              1.0,
                              3.0,
                              0.1,
                              -2.5714967250823975,
                              1e-7,
                              1e21,
                              1.5e300,
                              5e-324,
                              std::numeric_limits<double>::max(),
                              123456789012345678.0,
                              std::nan(""),
                              std::numeric_limits<double>::infinity()};
    const char* const strings[] = {"",           "plain",        "quote \" inside", "back\\slash",
                                   "\n\t\r\b\f", "\x01\x1f\x7f", "caf\xc3\xa9"};
    // Values on both sides of 0xFFFF, where four hex digits stop being enough, and the 32-bit
    // maximum.
    const uint32_t addresses[] = {0, 0x20E, 0xFFFF, 0x10000, 0xABCDE, 0xFFFFFFFF};
    // The two forms are built side by side and must add their keys in the same order. The keys are
    // not alphabetical, so the byte comparison at the end also needs Json to keep insertion order.
    Json want = Json::object();
    std::string got;
    RecordWriter w(got);
    w.beginObject();
    w.key("doubles");
    w.beginArray();
    Json d = Json::array();
    for (double v : doubles) {
        d.push_back(v);
        w.number(v);
    }
    w.endArray();
    want["doubles"] = d;
    // The limits of each width, where a conversion through a double or through the wrong
    // signedness would lose digits: the largest uint64_t has 20 digits and a double holds about
    // 17.
    w.key("integers");
    w.beginObject();
    want["integers"] = Json::object();
    want["integers"]["u64"] = std::numeric_limits<uint64_t>::max();
    w.key("u64");
    w.number(std::numeric_limits<uint64_t>::max());
    want["integers"]["i64"] = std::numeric_limits<int64_t>::min();
    w.key("i64");
    w.number(std::numeric_limits<int64_t>::min());
    want["integers"]["u32"] = uint32_t{0};
    w.key("u32");
    w.number(uint32_t{0});
    want["integers"]["i32"] = int32_t{-250};
    w.key("i32");
    w.number(int32_t{-250});
    w.endObject();
    w.key("strings");
    w.beginArray();
    Json t = Json::array();
    for (const char* v : strings) {
        t.push_back(v);
        w.string(v);
    }
    w.endArray();
    want["strings"] = t;
    w.key("hex");
    w.beginArray();
    Json h = Json::array();
    for (uint32_t v : addresses) {
        h.push_back(hexText(v));
        w.hex(v);
    }
    w.endArray();
    want["hex"] = h;
    // Empty containers come first, followed by further elements, because an empty object or array
    // must still leave the writer knowing that a comma is due before the next one.
    w.key("nested");
    w.beginArray();
    w.beginObject();
    w.endObject();
    w.beginArray();
    w.endArray();
    w.beginObject();
    w.key("none");
    w.null();
    w.key("absent");
    // An empty optional is written as null and its key stays, which the expected object states as
    // a null under the same key.
    w.number(std::optional<double>());
    w.key("yes");
    w.boolean(true);
    w.key("written");
    // Puts in text that is already JSON, without quoting or escaping it. The expected side holds
    // the value itself, so the two match only if the text is copied through as it stands.
    w.text(floatJson(0.1f).dump());
    w.endObject();
    w.endArray();
    want["nested"] = Json::array({Json::object(), Json::array(),
                                  Json::object({{"none", nullptr},
                                                {"absent", nullptr},
                                                {"yes", true},
                                                {"written", floatJson(0.1f)}})});
    w.endObject();
    EXPECT_EQ(got, want.dump());
}

TEST(SimScene, TimelinesAndFaultsParse) {
    SceneDescription scene;
    // EV steps add up: +3 at frame 100, then -6 at frame 200, ends at -3.
    scene.steps = parseSceneSteps("0:0,100:+3,200:-6/3");
    struct Case {
        uint32_t frame;
        double ev;
    };
    // A ramp of 3 takes three frames on the way and arrives on the fourth. From 3 to -3 that is
    // four parts of -1.5, so frame 200 already reads 1.5 and frame 203 reads -3. Without a ramp,
    // as at frame 100, the full change is there in the step's own frame.
    const Case cases[] = {{0, 0.0},   {99, 0.0},   {100, 3.0},  {200, 1.5},
                          {201, 0.0}, {202, -1.5}, {203, -3.0}, {500, -3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_DOUBLE_EQ(sceneEv(scene, c.frame), c.ev);
    }
    // A phase starts at the step's own frame and not at the end of its ramp, so frames spent
    // ramping count towards the phase.
    EXPECT_EQ(phaseStarts(scene), (std::vector<uint32_t>{0, 100, 200}));
    EXPECT_EQ(parseSceneSteps(R"([{"frame": 0, "ev": 0}, {"frame": 50, "ev": -2, "ramp": 4}])")
                      .back()
                      .ramp,
              4u);
    // A period strikes the frames that divide by it: 14 is twice 7, and 15 is not a multiple.
    const Fault every = parseFault("drop-footer@every:7");
    EXPECT_TRUE(every.strikes(14));
    EXPECT_FALSE(every.strikes(15));
    const Fault listed = parseFault("bad-tag@3,9");
    EXPECT_TRUE(listed.strikes(9));
    EXPECT_FALSE(listed.strikes(6));
    // A repeated frame, a frame that is not a number, and a step without a colon. Frames have to
    // increase strictly, so 0 after 0 is refused as well.
    for (const char* bad : {"0:0,0:1", "x:1", "10"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseSceneSteps(bad), HostError);
    }
    // Ranges and single frames can be mixed in one list, and a range includes both of its ends.
    // The argument between the colon and the @ is read as hex here.
    const Fault range = parseFault("stuck-register:0x0204@40-60,70");
    EXPECT_EQ(range.argument, 0x0204u);
    for (uint32_t f : {40u, 55u, 60u, 70u}) {
        EXPECT_TRUE(range.strikes(f)) << f;
    }
    for (uint32_t f : {39u, 61u, 69u}) {
        EXPECT_FALSE(range.strikes(f)) << f;
    }
    EXPECT_EQ(parseFault("processing-delay:3").argument, 3u);
    EXPECT_TRUE(parseFault("late-exposure@5").strikes(5));
    EXPECT_FALSE(parseFault("late-exposure@5").strikes(6));
    // In turn: an unknown name, a missing argument, an argument out of range, an argument on a
    // fault that takes none, an address over 16 bits, a range that runs backwards, and again an
    // argument where none belongs.
    for (const char* bad : {"melt", "processing-delay", "processing-delay:17", "torn-group:2",
                            "stuck-register:0x10000", "bad-tag@9-3", "late-exposure:1"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseFault(bad), HostError);
    }
    // Mode steps keep the same strictly increasing order of frames as scene steps.
    EXPECT_THROW(parseModeSteps("5:2,5:0"), HostError);
}

// --- one round trip a frame --------------------------------------------------------------------

TEST(SimSequence, PatchesTheCalculationsCodesIntoTheSettingsRequest) {
    // Two calls go to the runner as one message, with the second call's input completed from the
    // first call's output. The expected codes prove that the copy happened, because the settings
    // request leaves here with zeros in their place.
    SessionOptions options;
    options.libDirs = {QUORLEN_PLUGIN_DIR};
    Session session(options);
    Plugin& varnik = session.plugin("varnik");
    // CalculateExposure of gain 3.3: analog code 105, digital 257; the list's analog and digital
    // writes must carry them although the request was sent with zeros.
    std::vector<uint8_t> calc(wire::kCalcInBytes, 0);
    ExposureCalcRequest request{};
    request.realGain = 3.3f;
    request.lineCount = 1000;
    // The input buffer begins with the result's bytes, still zero, and the request follows them,
    // hence the offset.
    wire::CalcRequestWire::toWire(request, calc.data() + wire::kCalcResultBytes);
    SensorRegisterMap map{};
    fillRegisterMap(map, defaultRegisterMapJson(), "map");
    // The gain codes are left at zero on purpose, since filling them in is the patches' task. The
    // line count is the same 1000 as in the calculation.
    ExposureSettingsRequest settings{};
    settings.registerMap = &map;
    settings.lineCount = 1000;
    settings.frameLengthLines = 1200;
    // The layout is four leading bytes, the settings request, then the register map. The offsets
    // of the two toWire calls and of the patches below have to agree with it.
    std::vector<uint8_t> fill(wire::kSettingsInBytes, 0);
    wire::SettingsRequestWire::toWire(settings, fill.data() + 4);
    wire::RegisterMapWire::toWire(map, fill.data() + 4 + wire::kSettingsRequestBytes);
    // A patch is the index of an earlier call, an offset in its output, an offset in this input,
    // and a byte count. The 4 + steps over the four bytes ahead of the record on either side, so
    // the first patch copies output bytes 8 to 11 to input bytes 8 to 11, and the second copies 16
    // to 19 to 12 to 15.
    const std::vector<Plugin::Patch> codes = {{0, 4 + 4, 4 + 4, 4}, {0, 4 + 12, 4 + 8, 4}};
    const auto outputs = varnik.callSequence(
            {{wire::kCalculateExposure, calc, {}}, {wire::kFillExposureSettings, fill, codes}});
    ASSERT_EQ(outputs.size(), 2u);
    wire::Reader r(outputs[1].data(), outputs[1].size());
    // The output starts with the call's return value, which must be read before the list that
    // follows it.
    EXPECT_EQ(r.s32(), 1);
    RegisterSettingList list{};
    ASSERT_TRUE(wire::readListOut(r, list, 0));
    ASSERT_EQ(list.count, 4u);
    // Entries 2 and 3 carry the patched codes. 105 over 32 is 3.28125; the gain left to make up,
    // 3.3 / 3.28125 = 1.0057, is 257 in steps of 1/256, rounded down. The product is 3.294.
    EXPECT_EQ(list.entries[2].registerData, 105u);
    EXPECT_EQ(list.entries[3].registerData, 257u);

    struct Case {
        const char* name;
        std::vector<Plugin::Patch> patches;
    };
    // Each row breaks one bound: the source call must come before this one, and the four bytes
    // must lie inside both the source output and this input. Starting two bytes before an end runs
    // two bytes over it.
    const Case bad[] = {
            {"a patch from the call itself", {{1, 0, 4, 4}}},
            {"a patch past the earlier output", {{0, wire::kCalcOutBytes - 2, 4, 4}}},
            {"a patch past its own input", {{0, 0, wire::kSettingsInBytes - 2, 4}}},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(varnik.callSequence({{wire::kCalculateExposure, calc, {}},
                                          {wire::kFillExposureSettings, fill, c.patches}}),
                     HostError);
        // The runner keeps serving.
        EXPECT_EQ(varnik.callSequence({{wire::kCalculateExposure, calc, {}}}).size(), 1u);
    }
}

// --- the loop end to end
// ----------------------------------------------------------------------------

class SimulateCli : public test::ScratchToolTest {};

// Three phases of 100 frames: the start, eight times the light from frame 100, and back to the
// first level from frame 200. The seed is stated so that the noise, and with it the settle frames,
// repeats from run to run.
const std::vector<std::string> kSteps = {"--frames",          "300",    "--scene-steps",
                                         "0:0,100:+3,200:-3", "--seed", "1"};

// The first list is taken by value, so appending to it leaves shared lists such as kSteps
// unchanged. The second list's options come last on the command line.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(SimulateCli, SettlesOnEverySensorWithSteadyCodes) {
    // A slower sensor, described to the controller through the model file.
    const fs::path slow = dir_ / "slow.json";
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the tool reads it. The JSON names just the fields to change, and the others keep the
    // built-in model's values.
    std::ofstream(slow) << R"({"latency": {"lines": 3, "frameLength": 3, "analogGain": 2,
                               "digitalGain": 2}, "lineTimeUs": 14.5})";
    {
        // The summary states the model the run used.
        const ToolOutcome r = run(
                {"--json", "simulate", "varnik", "--frames", "3", "--sensor-model", slow.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json model = Json::parse(r.out)["model"];
        EXPECT_EQ(model["latency"]["lines"], 3);
        // The file does not mention the white-balance latency, so the built-in value of 1 must
        // still be there.
        EXPECT_EQ(model["latency"]["whiteBalance"], 1);
        EXPECT_EQ(model["lineTimeUs"], 14.5);
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        size_t phases;
        // The most frames a phase may take to settle, checked here against the reported figure,
        // separately from any gate given on the command line.
        uint32_t within;
    };
    // Mode switches open phases as scene steps do: steps at 0 and 100 with switches at 150 and 220
    // make four. A mode step at frame 0 falls together with the first scene step and adds none.
    // Twelve EV darker is 4096 times less light, which is why that case allows long frames and
    // more time.
    const Case cases[] = {
            {"varnik, three scene steps", with({"--json", "simulate", "varnik"}, kSteps), 3, 20},
            {"varnik 3HDR throughout",
             with({"--json", "simulate", "varnik", "--mode-steps", "0:2"}, kSteps), 3, 20},
            {"varnik, a mode switch and back mid-stream",
             {"--json", "simulate", "varnik", "--frames", "300", "--mode-steps", "150:2,220:0",
              "--scene-steps", "0:0,100:+2"},
             4,
             20},
            {"teloma, 12 EV darker with long frames allowed",
             {"--json", "simulate", "teloma", "--frames", "200", "--scene-steps", "0:0,60:-12",
              "--max-frame-time", "5000", "--expect-settle", "40"},
             2,
             40},
            {"brisca, a gradient with a ramp",
             {"--json", "simulate", "brisca", "--scene", "gradient:0.3", "--scene-steps",
              "0:0,80:-2/10", "--frames", "160"},
             2,
             25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome r = run(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json s = Json::parse(r.out);
        EXPECT_TRUE(s["settled"].get<bool>());
        ASSERT_EQ(s["phases"].size(), c.phases);
        for (const Json& p : s["phases"]) {
            SCOPED_TRACE(p.dump());
            EXPECT_TRUE(p["settled"].get<bool>());
            EXPECT_LE(p["settleFrames"].get<uint32_t>(), c.within);
            // A spread of 0 means that the analog code held a single value. A level that stays in
            // the band while the code moves back and forth would pass the settle check and fail
            // this one.
            EXPECT_EQ(p["peakToPeak"]["analogGainCode"], 0);
        }
    }
}

// Ties the sample levels to the model's arithmetic with no controller in between. Frame 0 is the
// one judged, since later frames may already carry the loop's own writes.
TEST_F(SimulateCli, FlatSceneAtAKnownExposureGivesTheStatedLevel) {
    // Frame 0 runs on the power-on registers: a quarter of the mode's frame at unity gain. The
    // level is light x signal per microsecond x time / full well, x the luma of the colours.
    struct Case {
        const char* sensor;
        double lineTimeUs;
        // A quarter of the frame length: 3300 / 4 = 825, and brisca's 2780 / 4 = 695.
        uint32_t lines;
        double luma;
    };
    // The luma weighs green twice, as (R + 2G + B) / 4 with green at 1. That gives 0.85 for varnik
    // and teloma and 0.825 for brisca.
    const Case cases[] = {{"varnik", 10.0, 825, (0.62 + 2 + 0.78) / 4},
                          {"teloma", 10.0, 825, (0.62 + 2 + 0.78) / 4},
                          {"brisca", 12.0, 695, (0.58 + 2 + 0.72) / 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensor);
        const fs::path trace = dir_ / (std::string(c.sensor) + ".jsonl");
        const ToolOutcome r = run({"simulate", c.sensor, "--frames", "2", "--scene", "flat:0.4",
                                   "--trace", trace.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<Json> lines = traceLines(trace);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0]["realised"]["lines"], c.lines);
        // For varnik: 0.4 x 0.25 is 0.1 per microsecond, times 8250 us is 825, over a full well of
        // 10000 is 0.0825, times 0.85 is 0.0701. Brisca's 695 lines of 12 us give 0.0688 in the
        // same way. The 1 % margin is for noise.
        const double expected = 0.4 * 0.25 * c.lines * c.lineTimeUs / 10000.0 * c.luma;
        EXPECT_NEAR(lines[0]["measuredLevel"].get<double>(), expected, 0.01 * expected);
    }
}

TEST_F(SimulateCli, PictureSceneKeepsTheLevelsMean) {
    // A 16-bit picture, dark left half and bright right half: scaled to a mean of 1, its frame
    // has the flat scene's mean level.
    std::vector<uint16_t> samples(128 * 96);
    // The row is 128 samples wide, so the modulo splits it into 64 dark and 64 bright columns. The
    // mean is 2000, which scales the halves to 0.5 and 1.5, and a level of 0.2 then makes them 0.1
    // and 0.3.
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = (i % 128) < 64 ? 1000 : 3000;
    }
    const fs::path png = dir_ / "scene.png";
    writeSamplesPng(png.string(), 128, 96, samples);
    double levels[2] = {0, 0};
    const std::string scenes[2] = {"flat:0.2", "png:" + png.string() + ":0.2"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(scenes[i]);
        const fs::path trace = dir_ / "scene.jsonl";
        // With a single frame both runs stay on the same power-on exposure, so a difference in
        // level can come only from the scene. Over more frames the loop would pull both to its
        // target and hide it.
        const ToolOutcome r = run({"simulate", "teloma", "--frames", "1", "--scene", scenes[i],
                                   "--trace", trace.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        levels[i] = traceLines(trace)[0]["measuredLevel"].get<double>();
    }
    EXPECT_NEAR(levels[1], levels[0], 0.01 * levels[0]);
}

TEST_F(SimulateCli, GreyWorldWhiteBalanceEvensTheColours) {
    // The model's red and blue pixels see 0.62 and 0.78 of green; the loop's register writes
    // must bring both to green's level.
    for (const char* sensor : {"varnik", "teloma"}) {
        SCOPED_TRACE(sensor);
        const fs::path trace = dir_ / "wb.jsonl";
        const ToolOutcome r = run({"simulate", sensor, "--frames", "60", "--white-balance",
                                   "--trace", trace.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Json last;
        // Keeps the last gains written, as a line without the key leaves the earlier ones in
        // effect.
        for (const Json& line : traceLines(trace)) {
            if (line.contains("whiteBalance")) {
                last = line["whiteBalance"];
            }
        }
        ASSERT_TRUE(last.is_array());
        // The gains are relative to green: 1 / 0.62 is 1.613 for red and 1 / 0.78 is 1.282 for
        // blue.
        EXPECT_NEAR(last[0].get<double>(), 1 / 0.62, 0.02);
        EXPECT_NEAR(last[2].get<double>(), 1 / 0.78, 0.02);
    }
}

TEST_F(SimulateCli, MainsFlickerBandsAFrameWhoseExposureIsNoWholePeriod) {
    // The power-on exposure, 8.25 ms, is no whole period of 50 Hz light (10 ms) and nearly one of
    // 60 Hz light (8.33 ms): the rows, exposed at other phases of the mains, differ accordingly.
    struct Case {
        const char* name;
        std::vector<std::string> flicker;
        double least;
        double most;
    };
    // 8.25 ms covers 0.825 of the 10 ms period, and the part left over falls on a different phase
    // for each row. Of 8.33 ms it covers 0.99, so the rows gather nearly equal light. The lower
    // bound of the 60 Hz case still asks for a trace of bands, so flicker that was ignored would
    // fail it.
    const Case cases[] = {
            {"no flicker", {}, 0.0, 0.02},
            {"50 Hz, amplitude 0.3", {"--flicker", "50:0.3"}, 0.08, 0.3},
            {"60 Hz: nearly a whole period, little banding", {"--flicker", "60:0.3"}, 0.006, 0.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path trace = dir_ / "flicker.jsonl";
        // One frame, so that the loop has no chance to change the exposure on which these figures
        // rest.
        const ToolOutcome r = run(with(
                {"simulate", "varnik", "--frames", "1", "--trace", trace.string()}, c.flicker));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const double banding = traceLines(trace)[0]["banding"].get<double>();
        EXPECT_GE(banding, c.least);
        EXPECT_LE(banding, c.most);
    }
}

// Each fault has to leave its own mark in the trace at the frame it strikes and still let the loop
// settle. The footer state tells where the statistics were lost: not delivered, refused by the
// host, or read by the host and then turned away by the parser.
TEST_F(SimulateCli, EachFaultShows) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        uint32_t frame;
        const char* footer;  // the frame's statsParse.footer, or null for a host-side check only
        // Whether the frame still has a level. A wrong tag gives a footer marked parsed with no
        // level, so the footer state alone would not show the loss.
        bool measured;
    };
    const Case cases[] = {
            {"a dropped footer gives no statistics",
             {"--fault", "drop-footer@every:10"},
             20,
             "dropped",
             false},
            {"a wrong tag is turned away by the parser",
             {"--fault", "bad-tag@30"},
             30,
             "parsed",
             false},
            {"offsets outside the footer are refused by the host",
             {"--fault", "bad-offsets@40"},
             40,
             "refused",
             false},
            {"zero gain at start gives a black first frame",
             {"--fault", "zero-gain"},
             0,
             "parsed",
             true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path trace = dir_ / "fault.jsonl";
        const ToolOutcome r =
                run(with(with({"--json", "simulate", "varnik", "--trace", trace.string()}, kSteps),
                         c.extra));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<Json> lines = traceLines(trace);
        // The trace has a line per frame, so the frame number is the index. at() throws if the run
        // stopped short, where [] would read past the end.
        const Json& f = lines.at(c.frame);
        EXPECT_EQ(f["statsParse"]["footer"], c.footer);
        EXPECT_EQ(!f["measuredLevel"].is_null(), c.measured);
        if (c.measured) {
            // The fault works through the code the loop asked for, not through the renderer, so
            // the zero must show in the trace's codes as well as in the black level.
            EXPECT_EQ(f["codes"]["digitalGainCode"], 0);
            EXPECT_LT(f["measuredLevel"].get<double>(), 0.002);
        }
        // The loop rides over a lost frame's statistics.
        EXPECT_TRUE(Json::parse(r.out)["settled"].get<bool>());
    }
}

// These faults change what the sensor does while the loop still receives good statistics. The
// failure must therefore come from the level itself, as exit code 1, which reports a missed gate
// and not a bad command line.
TEST_F(SimulateCli, LateExposureAndAWrongRegisterFailTheSettleGate) {
    // A post-setting that writes 0 to the analog gain register after the exposure writes: the
    // model applies it, as a sensor would, and every frame is black.
    const fs::path map = dir_ / "map.json";
    std::ofstream(map) << R"({"postSettings": [{"addr": "0x0204", "data": 0}]})";
    struct Case {
        const char* name;
        std::vector<std::string> extra;
    };
    const Case cases[] = {
            {"exposure applied a frame late", {"--fault", "late-exposure"}},
            {"a map that clobbers the analog gain", {"--map", map.string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome r = run(with(
                with({"--json", "simulate", "varnik", "--expect-settle", "20"}, kSteps), c.extra));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_FALSE(Json::parse(r.out)["settled"].get<bool>());
    }
    // The control: the same steps and the same gate without a fault. Without it the two failures
    // above could come from a gate that is simply too tight.
    const ToolOutcome clean =
            run(with({"--json", "simulate", "varnik", "--expect-settle", "20"}, kSteps));
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
}

// Builds whose lists reach the wrong registers settle as the plain ones do; the gate on what the
// sensor realised against what was asked names each, and passes the plain builds on the same
// runs. A digital code one too high is only 1/256 over the request, within 0.02, but a code
// other than the one the list was asked to write is the list's fault whatever its size.
TEST_F(SimulateCli, RealisedExposureGateFindsPluginFaultsThatSettle) {
    // The settle gate is part of these runs, so an exit code of 1 needs the separate check below
    // that the phases did settle.
    const std::vector<std::string> steps = {
            "--frames", "300", "--scene-steps", "0:0,100:+3,200:-3", "--expect-settle", "20"};
    // Teloma's frame-length and line shifts stay at zero for ordinary exposures. Only a much
    // darker scene with frames of up to 5 s brings them into use, so a wrong shift needs this run
    // to show.
    const std::vector<std::string> longExposure = {
            "--frames",         "120",  "--scene-steps",   "0:0,60:-12",
            "--max-frame-time", "5000", "--expect-settle", "40"};
    struct Case {
        const char* variant;
        const char* sensor;
        std::vector<std::string> run;
        const char* tolerance;
        // The text ties the failure to its cause: a sixteenth of the requested exposure for the
        // analog address, half of it for the shift, a wrong c/a ratio for the misplaced lines.
        const char* names;  // in the mismatch
    };
    const Case cases[] = {
            {"varnik_analog_address", "varnik", steps, "0.02", "0.0625 of it"},
            {"varnik_digital_code", "varnik", steps, "0.02",
             "digital code 257 where the list was asked for 256"},
            {"varnik_b_lines_in_c", "varnik", with(steps, {"--mode-steps", "0:2"}), "0.02",
             "3HDR ratio c/a of 0.25"},
            {"teloma_shift_small", "teloma", longExposure, "0.02", "0.5000 of it"},
    };
    const std::string plain = QUORLEN_PLUGIN_DIR;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        const std::string variant = std::string(SENSORHOST_VARIANTS_DIR) + "/" + c.variant;
        // With the variant's directory first its build is the one loaded, and the plain directory
        // behind it supplies the rest. The second pass uses the plain directory alone and must
        // come out clean on the same run.
        for (const std::string& dirs : {variant + ":" + plain, plain}) {
            const bool faulty = dirs != plain;
            const ToolOutcome r = run(with({"--lib-dir", dirs, "--json", "simulate", c.sensor,
                                            "--expect-realised", c.tolerance},
                                           c.run));
            EXPECT_EQ(r.exitCode, faulty ? 1 : 0) << r.err;
            const Json s = Json::parse(r.out);
            // 40 is the wider of the two settle gates used above, so one bound serves both kinds
            // of run. It shows that the exit code comes from the realised gate.
            EXPECT_TRUE(settledWithin(s, 40))
                    << "the fault settles: the settle gate alone passes it";
            // The field holds a message when the gate fails and is no string otherwise, so its
            // type has to follow the variant.
            EXPECT_EQ(s["realisedMismatch"].is_string(), faulty) << s["realisedMismatch"];
            if (faulty) {
                EXPECT_NE(s["realisedMismatch"].get<std::string>().find(c.names), std::string::npos)
                        << s["realisedMismatch"];
            }
        }
    }
    // The digital code one high is a code the list was not asked for: no tolerance passes it.
    const ToolOutcome loose = run(with(
            {"--lib-dir", std::string(SENSORHOST_VARIANTS_DIR) + "/varnik_digital_code:" + plain,
             "simulate", "varnik", "--expect-realised", "0.5"},
            steps));
    EXPECT_EQ(loose.exitCode, 1) << loose.err;
    // This run has no --json, so the message may be on either stream and both are searched.
    EXPECT_NE((loose.out + loose.err).find("digital code 257"), std::string::npos) << loose.out;
}

// What a phase's state says: settled only when the level stays in the band and does not hunt;
// frames without statistics neither in nor out of it; an unreachable target named by its limit.
TEST_F(SimulateCli, PhaseStatesSeeHuntingMissingStatisticsAndLimits) {
    const fs::path rows = dir_ / "rows.json";
    // 300 lines of 10 us are read in 3 ms, under a third of the light's 10 ms period, so the
    // flicker moves the whole frame's level. Over the usual 3000 lines, 30 ms, three periods pass
    // and the bands average out of the mean.
    std::ofstream(rows) << R"({"pixel": {"activeLines": 300}})";
    const std::vector<std::string> steps = {
            "--frames", "300", "--scene-steps", "0:0,100:+3,200:-3", "--expect-settle", "20"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // The gate decides the exit code, not the state: the unreachable cases pass no
        // --expect-settle, so they end with 0 although a phase is not settled.
        int exitCode;
        const char* state;  // of the first phase that is not settled, or "settled"
        // The limit the controller ran into, or null where the target can be reached. It separates
        // a scene that is too dark at the highest gain from one that is too bright at the fewest
        // lines.
        const char* limit;
        bool inBand = false;  // a hunt that swings inside the band
    };
    const Case cases[] = {
            // A pipeline that delivers each frame's statistics at once chases the flicker's
            // beat with the frame rate out of the band; a frame late, it swings inside it.
            {"a flat scene under 50 Hz flicker hunts",
             {"--frames", "100", "--scene", "flat:1.0", "--flicker", "50:0.3", "--sensor-model",
              rows.string(), "--expect-settle", "100", "--stats-delay", "0"},
             1,
             "hunting",
             nullptr},
            {"a flat scene under 50 Hz flicker hunts inside the band",
             {"--frames", "100", "--scene", "flat:1.0", "--flicker", "50:0.3", "--sensor-model",
              rows.string(), "--expect-settle", "100"},
             1,
             "hunting",
             nullptr,
             true},
            {"dropped footers are skipped", with(steps, {"--fault", "drop-footer"}), 0, "settled",
             nullptr},
            {"a footer turned away is skipped", with(steps, {"--fault", "bad-tag@50"}), 0,
             "settled", nullptr},
            {"too dark for the longest frame at the highest gain",
             {"--frames", "100", "--scene", "flat:0.0001"},
             0,
             "unreachable",
             "gain-max"},
            {"too bright for the shortest exposure",
             {"--frames", "100", "--scene-steps", "0:0,50:+10"},
             0,
             "unreachable",
             "lines-min"},
    };
    // The three steps' settle frames without a fault, which the skipped footers must not move.
    const Json clean = Json::parse(run(with({"--json", "simulate", "varnik"}, steps)).out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome r = run(with({"--json", "simulate", "varnik"}, c.args));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        const Json s = Json::parse(r.out);
        // Falls back to the last phase when the loop finds none that is not settled, so the
        // comparisons below work on a settled run too.
        Json phase = s["phases"].back();
        for (const Json& p : s["phases"]) {
            if (p["state"] != "settled") {
                phase = p;
                break;
            }
        }
        EXPECT_EQ(phase["state"], c.state) << phase.dump();
        // A default-built Json is null, so a null pointer in the table demands a null in the
        // summary and not a missing limit taken for a match.
        EXPECT_EQ(phase["limit"], c.limit == nullptr ? Json() : Json(c.limit));
        if (std::string(c.state) == "hunting") {
            // Inside the band there are no exits to count, so the swing is recognised by how often
            // the error changes sign.
            if (c.inBand) {
                EXPECT_EQ(phase["bandExits"].get<int>(), 0);
                EXPECT_GE(phase["signChanges"].get<int>(), 4);
            } else {
                EXPECT_GT(phase["bandExits"].get<int>(), 10);
            }
            // Frames come 33 ms apart and the light repeats after 10 ms, so each frame lands 0.3
            // of a period further on. After 10 frames, 330 ms or 33 whole periods, the pattern
            // repeats.
            EXPECT_NEAR(phase["period"].get<double>(), 10.0, 1.0);
        }
        if (c.args[c.args.size() - 1] == "drop-footer") {
            // The fault names no frames and still costs this 100-frame phase just 10 of its
            // statistics.
            EXPECT_EQ(s["phases"][1]["framesWithoutStatistics"], 10);
            EXPECT_EQ(s["phases"][1]["settleMs"].get<double>(),
                      33.0 * s["phases"][1]["settleFrames"].get<double>());
        }
        if (std::string(c.state) == "settled") {
            for (size_t p = 0; p < 3; ++p) {
                // Settle frames equal to the clean run's, phase by phase: a frame without
                // statistics may neither count as out of the band nor restart the count.
                EXPECT_EQ(s["phases"][p]["settleFrames"], clean["phases"][p]["settleFrames"]) << p;
            }
        }
    }
}

// Options that would do nothing for the run are refused, with the reason; a fault strikes only
// its frames; the new faults each show in the run.
TEST_F(SimulateCli, FaultsHonourTheirFramesAndIdleOptionsAreRefused) {
    struct Refusal {
        std::vector<std::string> args;
        const char* says;
    };
    // The cases mix three reasons: a sensor that lacks the feature, a run that never enters the
    // mode the option is for, and a value outside its range. The expected words make sure that the
    // refusal is for the stated reason and not another.
    const Refusal refusals[] = {
            {{"teloma", "--fault", "drop-footer"}, "teloma delivers no footer"},
            {{"teloma", "--fault", "bad-tag@3"}, "teloma delivers no footer"},
            {{"brisca", "--white-balance"}, "no FillAutoWhiteBalanceSettings"},
            {{"brisca", "--ratio-b", "0.5"}, "no frame of this run is in 3HDR"},
            {{"varnik", "--ratio-c", "0.1"}, "no frame of this run is in 3HDR"},
            {{"varnik", "--percentile", "0"}, "--percentile"},
            {{"varnik", "--max-frame-time", "1"}, "shorter than the mode's frame"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.args[0] + " " + r.args[1]);
        const ToolOutcome out = run(with({"simulate", "--frames", "3"}, r.args));
        // Exit code 2 marks a refused command line, as against 1 for a run that missed a gate.
        EXPECT_EQ(out.exitCode, 2);
        EXPECT_NE(out.err.find(r.says), std::string::npos) << out.err;
    }
    // Runs 60 frames and returns the trace as text. The calls share one file, so each trace is
    // read back before the next run replaces it.
    auto trace = [&](const std::vector<std::string>& extra) {
        const fs::path path = dir_ / "t.jsonl";
        const ToolOutcome r = run(
                with({"simulate", "varnik", "--frames", "60", "--trace", path.string()}, extra));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return readText(path);
    };
    const std::string clean = trace({});
    const std::string late = trace({"--fault", "late-exposure"});
    // A fault limited to frame 3 must differ both from the fault without a frame list and from no
    // fault at all. Either comparison alone would pass if the list were ignored one way or the
    // other.
    EXPECT_NE(trace({"--fault", "late-exposure@3"}), late);
    EXPECT_NE(trace({"--fault", "late-exposure@3"}), clean);
    // The range lies past the run's 60 frames, so the trace must be the clean one to the byte.
    // That also relies on two runs with the same options giving the same bytes.
    EXPECT_EQ(trace({"--fault", "late-exposure@100-200"}), clean);
    struct Shows {
        const char* fault;
        const char* flag;
    };
    // The clean loop settles each step within 6 frames (a frame of statistics delay, the
    // longest latency of 2): the faults fail the same gate it passes.
    for (const Shows& c :
         {Shows{"processing-delay:3", "--expect-settle"}, Shows{"torn-group", "--expect-settle"},
          Shows{"stuck-register:0x0204", "--expect-realised"}}) {
        SCOPED_TRACE(c.fault);
        // The two gates take different units: 6 is a number of frames, 0.02 a share of the
        // requested exposure.
        const ToolOutcome r = run(with({"--json", "simulate", "varnik", "--fault", c.fault, c.flag,
                                        std::string(c.flag) == "--expect-settle" ? "6" : "0.02"},
                                       kSteps));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(Json::parse(r.out)["faults"][0], c.fault);
    }
    // Both gates at once on a run without faults, at the same limits, so the failures above are
    // the faults' doing.
    const ToolOutcome gate = run(with(
            {"simulate", "varnik", "--expect-settle", "6", "--expect-realised", "0.02"}, kSteps));
    EXPECT_EQ(gate.exitCode, 0) << gate.out;
}

// A frame-length register that takes effect before the lines it was written with leaves a
// longer integration than the frame: the sensor stretches the frame to the lines and margin.
// Writes aligned across the groups' latencies never leave one.
TEST_F(SimulateCli, AnExposureLongerThanItsFrameStretchesTheFrame) {
    const fs::path model = dir_ / "fl1.json";
    // Frame length now takes effect one frame after its write while the lines keep their latency
    // of 2, so a pair written together arrives a frame apart.
    std::ofstream(model) << R"({"latency": {"frameLength": 1}})";
    const fs::path unaligned = dir_ / "unaligned.json";
    // Makes the controller send both groups in the same frame in place of holding one back to
    // match the slower one.
    std::ofstream(unaligned) << R"({"alignWrites": false})";
    const fs::path trace = dir_ / "t.jsonl";
    const std::vector<std::string> args = {
            "--json", "simulate",       "varnik",          "--frames",
            "120",    "--scene-steps",  "0:0,40:-4,80:+4", "--max-frame-time",
            "400",    "--sensor-model", model.string()};
    const ToolOutcome aligned = run(args);
    ASSERT_EQ(aligned.exitCode, 0) << aligned.err;
    const Json alignedSummary = Json::parse(aligned.out);
    // The control on the same sensor model: with alignment left on, no phase may have a stretched
    // frame.
    for (const Json& p : alignedSummary["phases"]) {
        EXPECT_EQ(p["framesExtended"], 0) << p.dump();
    }
    const ToolOutcome r =
            run(with(args, {"--tuning", unaligned.string(), "--trace", trace.string()}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Phase 2 starts at frame 80, where the light comes back. The shorter frame length takes
    // effect while the long integration is still running, so the lines no longer fit.
    EXPECT_GT(Json::parse(r.out)["phases"][2]["framesExtended"].get<int>(), 0);
    std::istringstream lines(readText(trace));
    std::string line;
    size_t stretched = 0;
    while (std::getline(lines, line)) {
        const Json j = Json::parse(line);
        if (j.contains("frameExtended")) {
            ++stretched;
            // The realised frame is the integration plus a margin of 4 lines, and the next check
            // asks that the value in the register be smaller, since otherwise there was nothing to
            // stretch.
            EXPECT_EQ(j["realised"]["frameLength"], j["realised"]["lines"].get<uint64_t>() + 4);
            EXPECT_LT(j["frameExtended"]["register"], j["realised"]["frameLength"]);
        }
    }
    // Without this the checks inside the loop would pass on a trace that holds no stretched frame.
    EXPECT_GT(stretched, 0u);
}

// Many seeds at once: each seed's figures are its own single run's, the spread names the worst
// seed, and a run per seed writes no trace.
TEST_F(SimulateCli, SeedsReportTheSpreadOfEachPhaseFigure) {
    const std::vector<std::string> base = {"--json",  "simulate", "varnik",    "--frames", "80",
                                           "--scene", "flat:0.3", "--flicker", "50:0.2"};
    // The range includes both ends, so 3..6 is four runs. They are spread over three workers, and
    // the figures must not depend on that split.
    const ToolOutcome many = run(with(base, {"--seeds", "3..6", "-j", "3"}));
    ASSERT_EQ(many.exitCode, 0) << many.err;
    const Json s = Json::parse(many.out);
    EXPECT_EQ(s["seeds"], 4);
    const Json& banding = s["phases"][0]["metrics"]["flickerBanding"];
    EXPECT_EQ(banding["runs"], 4);
    const uint64_t worstSeed = banding["worstSeed"].get<uint64_t>();
    double worst = 0.0;
    for (int seed = 3; seed <= 6; ++seed) {
        const ToolOutcome one = run(with(base, {"--seed", std::to_string(seed)}));
        ASSERT_EQ(one.exitCode, 0) << one.err;
        // Works out the worst value independently, from single runs. The worst banding is the
        // largest, and starting from 0 is enough because the figure is not negative.
        worst = std::max(worst, Json::parse(one.out)["phases"][0]["flickerBanding"].get<double>());
        if (static_cast<uint64_t>(seed) == worstSeed) {
            // Compared without a tolerance: a seed run among others has to give exactly the number
            // it gives alone.
            EXPECT_EQ(Json::parse(one.out)["phases"][0]["flickerBanding"], banding["worst"]);
        }
    }
    EXPECT_EQ(banding["worst"].get<double>(), worst);
    const ToolOutcome refused = run(with(base, {"--seeds", "1..3", "--trace", "x.jsonl"}));
    EXPECT_EQ(refused.exitCode, 2);
    // A range that runs backwards, text that is no range, and more seeds than are accepted.
    for (const char* bad : {"5..2", "x", "1..200000"}) {
        EXPECT_EQ(run(with(base, {"--seeds", bad})).exitCode, 2) << bad;
    }
}

// A flat scene under 50 Hz flicker hunts with the exposure free; with anti-banding the shutter
// takes whole half periods of the mains (10 ms, 1000 lines), the loop settles and the banding is
// that of the scene without flicker.
TEST_F(SimulateCli, AntiBandingQuantisesTheShutterToTheMains) {
    const fs::path rows = dir_ / "rows.json";
    std::ofstream(rows) << R"({"pixel": {"activeLines": 300}})";
    const fs::path trace = dir_ / "t.jsonl";
    const std::vector<std::string> base = {
            "--json",   "simulate",       "varnik",      "--frames",        "100", "--scene",
            "flat:1.0", "--sensor-model", rows.string(), "--expect-settle", "100"};
    // The same scene and short readout without flicker, which gives the banding that noise alone
    // leaves and against which the run with anti-banding is judged.
    const ToolOutcome still = run(base);
    ASSERT_EQ(still.exitCode, 0) << still.err;
    const double baseline = Json::parse(still.out)["phases"][0]["flickerBanding"].get<double>();
    // Statistics at once: without anti-banding the loop chases the flicker out of the band.
    const std::vector<std::string> flicker =
            with(base, {"--flicker", "50:0.3", "--stats-delay", "0"});
    // The exit code of 1 comes from the --expect-settle in the base options. It proves that the
    // flicker does upset this setup, without which the next run would show nothing.
    EXPECT_EQ(run(with(flicker, {"--antibanding", "off"})).exitCode, 1);
    const ToolOutcome r = run(with(flicker, {"--antibanding", "50", "--expect-realised", "0.02",
                                             "--trace", trace.string()}));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const Json phase = Json::parse(r.out)["phases"][0];
    EXPECT_EQ(phase["state"], "settled");
    // The banding is noise-aware: the scene without flicker reads (about) none, and so must the
    // quantised shutter under flicker.
    EXPECT_LE(phase["flickerBanding"].get<double>(), baseline + 0.005);
    std::istringstream lines(readText(trace));
    std::string line;
    std::getline(lines, line);  // frame 0: the power-on exposure
    // Stops at the first line that does not begin as a frame record, so other records after the
    // frames are not read as frames.
    while (std::getline(lines, line) && line.rfind("{\"frame\"", 0) == 0) {
        const Json j = Json::parse(line);
        // The first frames are passed over, as the power-on exposure of 825 lines is no multiple
        // of 1000 and the loop's writes need a few frames to reach the sensor.
        if (j["frame"].get<int>() >= 5) {
            EXPECT_EQ(j["realised"]["lines"].get<uint64_t>() % 1000, 0u) << j["frame"];
        }
    }
    // 55 is turned away as a bad option value, exit code 2, and not rounded to the nearest mains.
    EXPECT_EQ(run(with(base, {"--antibanding", "55"})).exitCode, 2);
}

TEST_F(SimulateCli, ThreeExposureRatiosAndDumps) {
    const fs::path root = dir_ / "device";
    // The property turns on the plug-in's own footer dumps, and the device root keeps the absolute
    // path it writes to inside the test's directory.
    const ToolOutcome r = run({"--json", "--device-root", root.string(), "--prop",
                               "persist.vendor.camera.3HDR.dump=1", "simulate", "varnik",
                               "--frames", "300", "--mode-steps", "0:2", "--ratio-b", "0.25",
                               "--ratio-c", "0.0625", "--scene-steps", "0:0,100:+3,200:-3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json s = Json::parse(r.out);
    // The margin is 1 % of each ratio. The two are checked apart because each exposure has its own
    // registers and can be wrong alone.
    EXPECT_NEAR(s["ratios"]["b"]["realised"].get<double>(), 0.25, 0.0025);
    EXPECT_NEAR(s["ratios"]["c"]["realised"].get<double>(), 0.0625, 0.000625);
    // Frames 100 and 200 must leave a dump and frame 0 none, so the dumps are spaced out and do
    // not start with the stream.
    for (const char* frame : {"0100", "0200"}) {
        SCOPED_TRACE(frame);
        const fs::path dump =
                root / "data/vendor/camera" / (std::string("footer_full_") + frame + "_3HDR.bin");
        ASSERT_TRUE(fs::exists(dump));
        const ToolOutcome d = run({"--json", "footer", "decode", dump.string()});
        ASSERT_EQ(d.exitCode, 0) << d.err;
        // The dump is read back through the tool's own decoder, and the mode must be the 2 that
        // --mode-steps set.
        EXPECT_EQ(Json::parse(d.out)["sensorMode"], 2);
    }
    EXPECT_FALSE(fs::exists(root / "data/vendor/camera/footer_full_0000_3HDR.bin"));
}

TEST_F(SimulateCli, TelomaLongExposureUsesItsFrameLengthShift) {
    const fs::path trace = dir_ / "teloma.jsonl";
    const ToolOutcome r =
            run({"simulate", "teloma", "--frames", "200", "--scene-steps", "0:0,60:-12",
                 "--max-frame-time", "5000", "--trace", trace.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    bool before = false;
    bool after = false;
    for (const Json& line : traceLines(trace)) {
        for (const Json& w : line["applied"]) {
            // 0x0702 holds teloma's frame-length shift. Writes of 0 are left out, since they set
            // the register without using the shift.
            if (w["address"] == "0x0702" && w["value"] != 0) {
                (line["frame"].get<uint32_t>() > 60 ? after : before) = true;
            }
        }
    }
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);
}

TEST_F(SimulateCli, GoldenTraceMatchesAndADifferenceIsNamed) {
    const std::string config = std::string(SENSORHOST_EXAMPLES_DIR) + "/sim-3hdr.json";
    const std::string golden = std::string(QUORLEN_TEST_DATA_DIR) + "/sim-3hdr.golden.jsonl";
    // --expect compares the run with the stored trace and ends with 0 on a match. A change to the
    // example config, the model or the noise draws changes the trace, and the golden file has to
    // follow.
    const ToolOutcome ok = run({"simulate", "--config", config, "--expect", golden});
    EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
    // Another seed changes the noise, so the measured levels differ from the first frame on.
    const ToolOutcome other =
            run({"simulate", "--config", config, "--seed", "2", "--expect", golden});
    // The message must name the first frame and field that differ, so that a mismatch can be
    // traced without comparing the files by hand.
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_NE(other.out.find("frame 0: measuredLevel"), std::string::npos) << other.out;
}

// simulate --chart draws with plot's renderer: the chart is, byte for byte, plot's picture of the
// run's trace under the same title, in either format; a name with another extension is refused
// before the run, and nothing is written.
TEST_F(SimulateCli, ChartIsWhatPlotDrawsOfTheTrace) {
    struct Case {
        const char* sensor;
        const char* chart;
        const char* plotOption;
        std::vector<std::string> more;
        // The braced list of strings becomes a JSON array, so the panels are compared in order as
        // well as by name.
        Json panels;
        size_t hdrSpans, modeSwitches;
    };
    // The mode steps 0:0,20:2,40:0 give one 3HDR span, from frame 20 up to 40, and two switches.
    // The entry at frame 0 sets the starting mode and is not counted as a switch.
    const Case cases[] = {
            {"varnik",
             "chart.png",
             "--png",
             {"--mode-steps", "0:0,20:2,40:0"},
             {"levels", "gains", "lines per exposure", "gain codes", "ISO reported"},
             1,
             2},
            {"brisca",
             "chart.svg",
             "--svg",
             {},
             {"levels", "gains", "lines per exposure", "gain codes", "ISO reported"},
             0,
             0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chart);
        // The trace is named after the sensor, as simulate names its run in the legend.
        const fs::path trace = dir_ / c.sensor;
        std::vector<std::string> args = {
                "simulate", c.sensor,       "--frames", "60",
                "--trace",  trace.string(), "--chart",  (dir_ / c.chart).string()};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const ToolOutcome sim = run(args);
        ASSERT_EQ(sim.exitCode, 0) << sim.err;
        const fs::path plot = dir_ / (std::string("plot-") + c.chart);
        // The title has to repeat the one simulate gives its chart, letter for letter, since it is
        // drawn into the picture and the files are compared by byte.
        const ToolOutcome p =
                run({"--json", "plot", trace.string(), c.plotOption, plot.string(), "--title",
                     std::string("sensorhost simulate ") + c.sensor + ": 60 frames"});
        ASSERT_EQ(p.exitCode, 0) << p.err;
        EXPECT_EQ(p.json()["panels"], c.panels);
        EXPECT_EQ(p.json()["runs"][0]["hdrSpans"].size(), c.hdrSpans);
        EXPECT_EQ(p.json()["runs"][0]["modeSwitches"].size(), c.modeSwitches);
        const std::string chart = readText(dir_ / c.chart);
        // Guards the comparison that follows: two empty or missing files would otherwise count as
        // equal.
        EXPECT_GT(chart.size(), 1000u);
        // Written as a plain truth check, because EXPECT_EQ would print both pictures in full when
        // they differ.
        EXPECT_TRUE(chart == readText(plot)) << "the chart differs from plot's picture";
    }
    // The last extension decides, so chart.svg.txt is refused although .svg appears in it, and so
    // is a name with no extension.
    for (const char* name : {"chart.jpg", "chart.svg.txt", "chart"}) {
        SCOPED_TRACE(name);
        const ToolOutcome bad =
                run({"simulate", "varnik", "--frames", "5", "--chart", (dir_ / name).string()});
        EXPECT_EQ(bad.exitCode, 2);
        EXPECT_NE(bad.err.find("name the file .png or .svg"), std::string::npos) << bad.err;
        EXPECT_FALSE(fs::exists(dir_ / name));
    }
}

TEST_F(SimulateCli, OutputsAndRefusals) {
    const fs::path csv = dir_ / "run.csv";
    const fs::path svg = dir_ / "run.svg";
    const fs::path png = dir_ / "run.png";
    const ToolOutcome r = run({"simulate", "varnik", "--frames", "40", "--csv", csv.string(),
                               "--chart", svg.string(), "--mode-steps", "20:2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = readText(csv);
    // 40 frames and the header line make 41 line ends, so the last row must be terminated too.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 41);
    // rfind with a start of 0 can match only at the beginning, so the header has to be the first
    // thing in the file.
    EXPECT_EQ(text.rfind("frame,mode,", 0), 0u);
    EXPECT_NE(readText(svg).find("<svg"), std::string::npos);
    ASSERT_EQ(run({"simulate", "brisca", "--frames", "5", "--chart", png.string()}).exitCode, 0);
    // A PNG file opens with the byte 0x89 and then the letters PNG, so the text is read from the
    // second byte.
    EXPECT_EQ(readText(png).substr(1, 3), "PNG");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    // The bad model case uses the CSV written at the top of this test as its model file, so that
    // run has to come first. The two unwritable outputs must end the run as an error too, and not
    // just lose the file.
    const Case cases[] = {
            {"steps out of order", {"simulate", "varnik", "--scene-steps", "5:1,2:1"}, "increase"},
            {"unknown fault", {"simulate", "varnik", "--fault", "melt"}, "melt"},
            {"unknown scene", {"simulate", "varnik", "--scene", "sunset:1"}, "flat:LEVEL"},
            {"missing picture",
             {"simulate", "varnik", "--scene", "png:/nonexistent.png"},
             "/nonexistent.png"},
            {"no sensor", {"simulate"}, "name the sensor"},
            {"bad model field", {"simulate", "varnik", "--sensor-model", csv.string()}, "run.csv"},
            {"unwritable trace",
             {"simulate", "varnik", "--frames", "2", "--trace", "/nonexistent/t"},
             "/nonexistent/t"},
            {"unwritable arrays",
             {"simulate", "varnik", "--frames", "2", "--npz", "/nonexistent/a.npz"},
             "/nonexistent/a.npz: cannot create the export file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolOutcome bad = run(c.args);
        EXPECT_EQ(bad.exitCode, 2);
        // The message has to name the offending file, option or value, so that the user can tell
        // what to change.
        EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
    }
}

}  // namespace
}  // namespace sensorhost::sim
