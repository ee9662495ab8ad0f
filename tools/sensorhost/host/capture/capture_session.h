// SPDX-License-Identifier: Apache-2.0
// A capture session: the dump files of a device run (footer_full_N_M.bin, footer_thumb_N_M.txt)
// gathered from files and directories, each full dump parsed by the plug-in and checked against
// its thumbnail dump, into one per-frame table with the anomalies found.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/io/json_values.h"
#include "host/io/npy.h"
#include "host/plugin/calls.h"
#include "host/plugin/session.h"

namespace sensorhost {

// Full-grid statistics of one thumbnail plane (48 x 64 samples). Percentiles are nearest-rank:
// the smallest sample with at least p% of the samples at or below it.
struct PlaneSummary {
    double mean = 0;
    uint16_t min = 0;
    uint16_t max = 0;
    uint16_t p1 = 0;
    uint16_t p50 = 0;
    uint16_t p99 = 0;
    double saturated = 0;  // share of samples at 4095
};
PlaneSummary summarisePlane(const std::vector<uint16_t>& samples);

// The sample value a 12-bit plane saturates at.
constexpr uint16_t kSaturatedSample = 4095;

// The planes, StatsParse's thumbnail table and its delivered areas of every frame of a decode,
// kept in an unlinked temporary file as each frame is summarised, so that a long session holds
// only its table in memory; read back when the arrays are exported.
class CaptureArrayStore {
  public:
    CaptureArrayStore();  // throws HostError when no temporary file can be made
    ~CaptureArrayStore();
    CaptureArrayStore(const CaptureArrayStore&) = delete;
    CaptureArrayStore& operator=(const CaptureArrayStore&) = delete;
    // Appends the bytes; returns where they start.
    uint64_t append(const void* data, size_t size);
    // Reads back `size` bytes from `offset`; throws HostError on a read error.
    void read(uint64_t offset, void* data, size_t size) const;

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

struct CaptureFrame {
    uint32_t frame = 0;     // from the file name (or the footer, for a name of another form)
    std::string label;      // "3HDR", "2x2", or "" when the name carries none
    int nameMode = -1;      // 2 for "3HDR", 0 for "2x2", -1 without a label
    int parsedMode = -1;    // the sensor mode StatsParse ran in; -1 when it did not run
    std::string fullPath;   // empty: no full dump
    std::string thumbPath;  // empty: no thumbnail dump
    // The header fields of the full dump the table shows: {"primary": {"present", "blockCount",
    // "areaBytes", "descriptors": [{"index", "word", "valid"}]}, "secondary": {"present",
    // "blockCount", "areaBytes"}, "thumb": {"present", "sampleCount"}} (a section's other fields
    // only when present); null when it has none. Kept in CBOR, as the two below.
    std::vector<uint8_t> headerCbor;
    Json header() const { return headerCbor.empty() ? Json() : Json::from_cbor(headerCbor); }
    // primarySlotSources, null without a parsed dump; and the StatsParse record fields, null when
    // it did not run. Kept in CBOR, a tenth of a parsed object's size: a long session holds one
    // per frame.
    std::vector<uint8_t> slotsCbor;
    std::vector<uint8_t> recordCbor;
    Json slots() const { return slotsCbor.empty() ? Json() : Json::from_cbor(slotsCbor); }
    Json record() const { return recordCbor.empty() ? Json() : Json::from_cbor(recordCbor); }
    bool hasPlanes = false;   // planes from the full dump, else from the thumbnail dump
    bool hasBuffers = false;  // StatsParse delivered its buffers
    std::array<PlaneSummary, 4> summaries;
    size_t anomalies = 0;
    // Where the frame's arrays lie in the decode's store (when it keeps one): the planes (4 x
    // 3072 samples) when it has them, then with buffers the thumbnail table (3072 samples) and
    // the kept bytes of primary 0..2 and the secondary area.
    uint64_t arraysAt = 0;
    std::array<uint32_t, 4> areaKept{};
};

struct CaptureAnomaly {
    uint32_t frame = 0;  // 0: not tied to one frame
    std::string kind;    // "thumb-differs", "missing-partner", "frame-gap", "footer", "unreadable",
                         // "frame-mismatch", "thumb-table", "no-dumps", "not-a-dump"
    std::string file;
    std::string message;  // one line, naming the frame, the file and what is wrong
    int plane = -1;       // thumb-differs: the first differing plane and sample
    int sample = -1;
};

struct CaptureDecode {
    std::vector<std::string> inputs;
    std::vector<CaptureFrame> frames;  // in frame order, then label
    std::vector<CaptureAnomaly> anomalies;
    std::shared_ptr<CaptureArrayStore> arrays;  // null unless the options kept the arrays
};

struct CaptureDecodeOptions {
    std::string sensor = "varnik";
    int sensorMode = -1;  // >= 0: parse every dump in this mode instead of the name's
    // The arrays (planes, buffers) are for an export: without one each frame's are dropped as
    // soon as it is summarised.
    bool keepArrays = true;
};

// Gathers the dumps named by `inputs` (files, and directories read for their dump files), parses
// each full dump with the plug-in's StatsParse in its mode and checks it against its partner.
// Throws HostError for an input that does not exist; what is wrong inside a dump is an anomaly.
CaptureDecode decodeCaptures(Session& session, const std::vector<std::string>& inputs,
                             const CaptureDecodeOptions& options);

// {"inputs", "frames": [...], "anomalies": [...]}.
Json captureJson(const CaptureDecode& decode);
// The same object as captureJson(decode) with the fields of `more` after it, written as
// dump(2) writes it, a frame at a time, so that a long session's JSON is never whole in memory.
void writeCaptureJson(std::ostream& out, const CaptureDecode& decode, const Json& more);
// One line per frame, a header line first.
std::string captureCsv(const CaptureDecode& decode);
// "frames" (the table as a structured array), "planes" (uint16, frames x 4 x 48 x 64),
// "primary0".."primary2", "secondary" (uint8, frames x the longest area: the bytes StatsParse
// delivered, zeros past a frame's own area) and "thumbTable" (uint16, frames x 3072). Throws
// HostError when the decode did not keep its arrays.
std::vector<NpyArray> captureArrays(const CaptureDecode& decode);
// The same arrays as a .npz archive written to `path` a row at a time, so that the session's
// arrays are never all in memory (the archive is made in a temporary directory, then copied to
// `path` as every export is written).
void writeCaptureNpz(const CaptureDecode& decode, const std::string& path);

}  // namespace sensorhost
