// SPDX-License-Identifier: Apache-2.0
// The pipe protocol between sensorhost and the target-side runner: frames, operations, the wire
// size of every call's input and output, and the little-endian readers and writers both use.
//
// A frame is a u32 length L (1 <= L <= kMaxFrameBytes) and L bytes. A request starts with its
// operation byte; a response with a status byte (kStatusOk, or kStatusError and a string). Every
// integer is little-endian; a string is a u32 length and that many bytes. Records travel in the
// device's layout (32-bit ARM, pointers one word), whatever the runner's own layout is.
//
// Every count a request carries is bounded before anything runs, with the arithmetic in 64 bits
// so that no count wraps past its check: a call batch holds at most kMaxBatchCalls calls, a sweep
// at most kMaxSweepCalls calls in at most kMaxSweepBlocks blocks, a sequence at most
// kMaxSequenceCalls items of kMaxSequencePatches patches each; and no answer may exceed
// kMaxFrameBytes. A request beyond a bound is answered at once as malformed, and a request the
// runner has no memory for is answered as an error ("out of memory"); either way the runner goes
// on serving. Only a bad frame length ends it, as the stream cannot be trusted past one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sensorhost::wire {

constexpr uint32_t kProtocolVersion = 1;
constexpr uint32_t kMaxFrameBytes = 64u << 20;
constexpr uint32_t kMaxStringBytes = 4096;
constexpr uint32_t kMaxLibraries = 16;
constexpr uint32_t kMaxBatchCalls = 1u << 20;
constexpr uint32_t kMaxFooterBytes = 16u << 20;
constexpr uint32_t kMaxStatsBufferBytes = 1u << 20;

enum Op : uint8_t {
    kOpHello = 'H',     // -> u32 version, u32 pointer bits, string machine
    kOpSetEnv = 'E',    // string key (QUORLEN_DEVICE_ROOT or QUORLEN_PROPERTY_FILE), string value
    kOpLoad = 'L',      // string path -> u32 handle, u32 table words[16], u32 bytes changed past it
    kOpProperty = 'P',  // string key, string value: property_set in every library loaded or later
    kOpCall = 'C',      // u32 handle, u8 function, u32 count, count inputs -> count outputs
};

enum Status : uint8_t { kStatusOk = 0, kStatusError = 1 };

enum Function : uint8_t {
    kCalculateExposure = 0,
    kFillExposureSettings = 1,
    kFillAutoWhiteBalanceSettings = 2,
    kGetSensitivity = 3,
    kStatsParse = 4,
    kFillTcRatioSettings = 5,
    kModeSwitchingSettings = 6,
    kFunctionCount = 7,
};

// Records in the device's layout.
constexpr uint32_t kCalcRequestBytes = 28;
constexpr uint32_t kCalcResultBytes = 64;
constexpr uint32_t kSettingsRequestBytes = 180;
constexpr uint32_t kRegisterMapBytes = 592;
constexpr uint32_t kRegisterSettingBytes = 28;
constexpr uint32_t kListEntries = 50;
constexpr uint32_t kListBytes = 4 + kListEntries * kRegisterSettingBytes;
constexpr uint32_t kSensitivityContextBytes = 88;
constexpr uint32_t kModeSwitchRequestBytes = 108;
constexpr uint32_t kTcRatioRequestBytes = 128;
constexpr uint32_t kStatsResultBytes = 276;
constexpr uint32_t kTableWords = 16;
constexpr uint32_t kTableMarkerWord = 0xA5A5A5A5u;

// The words of the table that hold function addresses, by wire offset, in Function order.
constexpr uint32_t kSlotOffsets[kFunctionCount] = {12, 20, 28, 40, 44, 52, 60};

// One table slot: the name the host contract gives it and its offset on 32-bit ARM.
struct SlotInfo {
    const char* name;
    uint32_t armOffset;
    Function function;
};
constexpr SlotInfo kSlots[kFunctionCount] = {
        {"CalculateExposure", kSlotOffsets[kCalculateExposure], kCalculateExposure},
        {"FillExposureSettings", kSlotOffsets[kFillExposureSettings], kFillExposureSettings},
        {"FillAutoWhiteBalanceSettings", kSlotOffsets[kFillAutoWhiteBalanceSettings],
         kFillAutoWhiteBalanceSettings},
        {"GetSensitivity", kSlotOffsets[kGetSensitivity], kGetSensitivity},
        {"StatsParse", kSlotOffsets[kStatsParse], kStatsParse},
        {"FillTcRatioSettings", kSlotOffsets[kFillTcRatioSettings], kFillTcRatioSettings},
        {"ModeSwitchingSettings", kSlotOffsets[kModeSwitchingSettings], kModeSwitchingSettings},
};
constexpr const SlotInfo (&tableSlots())[kFunctionCount] {
    return kSlots;
}
// The contract's name of a function, or "an unknown function" for a number no slot has.
constexpr const char* slotName(uint32_t function) {
    return function < kFunctionCount ? kSlots[function].name : "an unknown function";
}
// The pointer words of the records that carry pointers: the runner puts its own storage there. On
// return such a word holds what the host sent, or that word inverted when the plug-in changed it.
constexpr uint32_t kSettingsMapPointerOffset = 0;
constexpr uint32_t kStatsPointerOffsets[5] = {0, 4, 8, 72, 216};

// Inputs and outputs per call. A list goes in as one fill byte (in a word) and comes back as
// u32 n and its first n bytes, n = 4 + 28 * (entries up to the last that is not all fill); the
// rest still holds the fill. A map comes back as u32 0 when the plug-in left it, else u32 1 and
// the map.
//   CalculateExposure:            result, request                -> s32, result, request
//   FillExposureSettings:         fill, request, map             -> s32, list, request, map
//   FillAutoWhiteBalanceSettings: fill, f32 gain0, gain1, gain2  -> s32, list
//   GetSensitivity:               f32 value, context             -> s32
//   FillTcRatioSettings:          fill, request                  -> s32, list
//   ModeSwitchingSettings:        fill, request                  -> s32, list
//   StatsParse: s32 statsType, s32 statsSubType, u32 fill, u32 flags, u32 bufferBytes[5] (0: as
//     the footer needs), result, u32 footerBytes, footer
//     -> result, then per buffer (primary 0..2, secondary, thumbnail table): u32 size, and either
//     the bytes, or with kStatsDigest u32 bytes changed from the fill and u64 FNV-1a of them.
//     With kStatsDigest | kStatsQuickDigest: u32 0 and u64 quickDigest64 of them instead, a
//     fingerprint several times cheaper than FNV-1a that only tells equal buffers from unequal
//     ones (compare asks for it first and again with kStatsDigest alone for the calls it shows).
constexpr uint32_t kStatsDigest = 1;
constexpr uint32_t kStatsQuickDigest = 2;
constexpr uint32_t kStatsBuffers = 5;
constexpr uint32_t kThumbTableBytes = 3072 * 2;

constexpr uint32_t kCalcInBytes = kCalcResultBytes + kCalcRequestBytes;
constexpr uint32_t kCalcOutBytes = 4 + kCalcResultBytes + kCalcRequestBytes;
constexpr uint32_t kSettingsInBytes = 4 + kSettingsRequestBytes + kRegisterMapBytes;
constexpr uint32_t kSettingsOutMaxBytes =
        4 + 4 + kListBytes + kSettingsRequestBytes + 4 + kRegisterMapBytes;
constexpr uint32_t kWhiteBalanceInBytes = 16;
constexpr uint32_t kListOutMaxBytes = 4 + 4 + kListBytes;
constexpr uint32_t kSensitivityInBytes = 4 + kSensitivityContextBytes;
constexpr uint32_t kSensitivityOutBytes = 4;
constexpr uint32_t kTcRatioInBytes = 4 + kTcRatioRequestBytes;
constexpr uint32_t kModeSwitchInBytes = 4 + kModeSwitchRequestBytes;

// The sweep: one single-float path over a range of bit patterns, run in the runner itself, with
// one 64-bit digest per block of calls (two 32-bit hash lanes over the outputs' words). Blocks
// whose digests differ between two builds are run again as ordinary calls to see how.
//   kOpSweep: u32 handle, u8 path, s32 parameter, u32 first pattern, u32 stride, u32 count,
//     u32 block calls -> per block u64 digest, and u64 digest with every NaN float made 0x7FC00000
// (the default NaN differs between machines); u32 block calls 1 gives them per call. A sweep
// makes at most kMaxSweepCalls calls (a few seconds of one ARM core under qemu, so that one
// request never holds the runner for minutes) in at most kMaxSweepBlocks blocks; a longer range
// is several requests.
enum SweepPath : uint8_t {
    kSweepExposure = 0,      // CalculateExposure, realGain = the pattern, lineCount 1000
    kSweepSensitivity = 1,   // GetSensitivity(pattern) with isoOverride = parameter
    kSweepWhiteBalance = 2,  // FillAutoWhiteBalanceSettings(pattern, pattern, pattern)
};
constexpr uint8_t kOpSweep = 'S';
constexpr uint8_t kSweepFill = 0x5C;  // what the records and lists start filled with
constexpr uint32_t kSweepLines = 1000;
constexpr uint32_t kMaxSweepBlocks = 1u << 16;
constexpr uint32_t kMaxSweepCalls = 1u << 22;

// A sequence: up to kMaxSequenceCalls single calls, each possibly of another function or library,
// run in order in one round trip, so that a frame's calls cost one request. Before an item runs,
// its patches copy bytes from the outputs of earlier items into its input (the codes a
// CalculateExposure gave into the FillExposureSettings request that follows it).
//   kOpSequence: u32 n, then per item: u32 handle, u8 function, u32 inputBytes, input,
//     u32 patches, per patch: u32 fromItem (< this item), u32 fromOffset, u32 toOffset,
//     u32 bytes -> per item: u32 outputBytes, the output (as kOpCall with a count of 1).
constexpr uint8_t kOpSequence = 'Q';
constexpr uint32_t kMaxSequenceCalls = 16;
constexpr uint32_t kMaxSequencePatches = 16;

// Appends little-endian values to a byte vector.
class Writer {
  public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    void u8(uint8_t v) { out_.push_back(v); }
    size_t size() const { return out_.size(); }
    void u32(uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        out_.insert(out_.end(), b, b + 4);
    }
    void s32(int32_t v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        u32(u);
    }
    void f32(float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        u32(u);
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void bytes(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        out_.insert(out_.end(), p, p + size);
    }
    void string(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }
    // Reserves size bytes at the end and returns where they start.
    uint8_t* grow(size_t size) {
        const size_t at = out_.size();
        out_.resize(at + size);
        return out_.data() + at;
    }
    // Gives back the last `size` bytes that grow reserved and were not written.
    void giveBack(size_t size) { out_.resize(out_.size() - size); }

  private:
    std::vector<uint8_t>& out_;
};

// Reads little-endian values from a byte extent. A read past the end gives zeros and sets a
// sticky flag, checked once when the message is done.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool failed() const { return failed_; }
    bool done() const { return !failed_ && pos_ == size_; }
    size_t remaining() const { return size_ - pos_; }
    void fail() { failed_ = true; }

    const uint8_t* take(size_t size) {
        if (failed_ || size > size_ - pos_) {
            failed_ = true;
            return nullptr;
        }
        const uint8_t* p = data_ + pos_;
        pos_ += size;
        return p;
    }
    uint8_t u8() {
        const uint8_t* p = take(1);
        return p != nullptr ? p[0] : 0;
    }
    uint32_t u32() {
        const uint8_t* p = take(4);
        return p != nullptr ? load32(p) : 0;
    }
    int32_t s32() {
        const uint32_t u = u32();
        int32_t v;
        std::memcpy(&v, &u, 4);
        return v;
    }
    float f32() {
        const uint32_t u = u32();
        float v;
        std::memcpy(&v, &u, 4);
        return v;
    }
    uint64_t u64() {
        const uint64_t low = u32();
        return low | (uint64_t{u32()} << 32);
    }
    // A string of at most maxBytes; longer fails the read.
    std::string string(uint32_t maxBytes = kMaxStringBytes) {
        const uint32_t size = u32();
        if (size > maxBytes) {
            failed_ = true;
            return {};
        }
        const uint8_t* p = take(size);
        return p != nullptr ? std::string(reinterpret_cast<const char*>(p), size) : std::string();
    }

    static uint32_t load32(const uint8_t* p) {
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
               (uint32_t{p[3]} << 24);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

inline void store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// FNV-1a, 64 bits: how buffers are fingerprinted.
inline uint64_t fnv1a64(const uint8_t* data, size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// A 64-bit fingerprint of a buffer in four independent 32-bit lanes (two per word of each
// 8-byte step: an FNV-1a lane and a multiplicative one), so that a 32-bit core makes it with one
// multiply per lane and word and the lanes' multiplies overlap. A buffer that differs from
// another in one word always gets another fingerprint (each lane step is a bijection).
inline uint64_t quickDigest64(const uint8_t* data, size_t size) {
    uint32_t a = 2166136261u;
    uint32_t b = 0x9E3779B9u;
    uint32_t c = 0x85EBCA6Bu;
    uint32_t d = 0xC2B2AE35u;
    const auto step = [&](uint32_t w0, uint32_t w1) {
        a = (a ^ w0) * 16777619u;
        b = (b + w0) * 2654435761u;
        c = (c ^ w1) * 16777619u;
        d = (d + w1) * 2654435761u;
    };
    size_t k = 0;
    for (; k + 8 <= size; k += 8) {
        step(Reader::load32(data + k), Reader::load32(data + k + 4));
    }
    if (k < size) {
        uint8_t tail[8] = {};
        std::memcpy(tail, data + k, size - k);
        step(Reader::load32(tail), Reader::load32(tail + 4));
    }
    a ^= static_cast<uint32_t>(size);
    const uint32_t low = a ^ ((c << 7) | (c >> 25));
    const uint32_t high = b ^ ((d << 13) | (d >> 19));
    return (uint64_t{high} << 32) | low;
}

}  // namespace sensorhost::wire
