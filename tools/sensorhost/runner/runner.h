// SPDX-License-Identifier: Apache-2.0
// The runner's state and its requests: the libraries it loaded (each table as its entry point
// filled it), the properties set, and the records a call reuses. One request at a time, each
// answered in full; the requests are in runner_requests.cpp (hello, environment, load,
// property), runner_calls.cpp (call batches and sequences), runner_sweep.cpp (sweeps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quorlen/sensor/api_table.h"
#include "runner/list_end.h"
#include "runner/wire_records.h"

namespace sensorhost::wire {

constexpr uint8_t kTableMarker = 0xA5;
constexpr size_t kTableStorageBytes = 256;

using PropertySetFn = int (*)(const char*, const char*);

struct Library {
    void* handle = nullptr;
    alignas(16) uint8_t storage[kTableStorageBytes];
    SensorLibraryApiTable* table() { return reinterpret_cast<SensorLibraryApiTable*>(storage); }
    PropertySetFn propertySet = nullptr;
};

// A request the runner refuses: answered with kStatusError and the message.
struct RequestError {
    std::string message;
};

// True when the entry point wrote the slot (it is not all marker bytes).
template <typename Fn>
bool slotFilled(const Fn& slot) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&slot);
    for (size_t i = 0; i < sizeof(Fn); ++i) {
        if (bytes[i] != kTableMarker) {
            return true;
        }
    }
    return false;
}

template <typename Fn>
Fn requireSlot(Fn slot, const char* name) {
    if (!slotFilled(slot)) {
        throw RequestError{std::string("slot ") + name + " is empty"};
    }
    return slot;
}

// A batch's answers written in place: room for the largest answer of every call is made once,
// each answer is stored through the cursor, and the room left over is given back at the end (no
// growing of the answer per call).
class AnswerRoom {
  public:
    AnswerRoom(Writer& w, uint64_t bytes)
        : w_(w), room_(static_cast<size_t>(bytes)), start_(w.grow(room_)), at_(start_) {}
    ~AnswerRoom() { w_.giveBack(room_ - static_cast<size_t>(at_ - start_)); }
    AnswerRoom(const AnswerRoom&) = delete;
    AnswerRoom& operator=(const AnswerRoom&) = delete;
    uint8_t* take(size_t size) {
        uint8_t* p = at_;
        at_ += size;
        return p;
    }
    void u32(uint32_t v) { store32(take(4), v); }
    void s32(int32_t v) { u32(static_cast<uint32_t>(v)); }

  private:
    Writer& w_;
    size_t room_;
    uint8_t* start_;
    uint8_t* at_;
};

class Runner {
  public:
    // Handles one request; the response goes into out (status byte first).
    void handle(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

  private:
    static void refuse(std::vector<uint8_t>& out, const std::string& message);
    static void expectDone(const Reader& r);
    static std::string zeroFree(std::string s);
    static void checkAnswerSize(uint64_t bytes);
    // Fixed-size inputs are checked in full before the first call.
    static void checkFixed(const Reader& r, uint32_t count, uint32_t inBytes, uint32_t outBytes);

    // runner_requests.cpp
    void setEnv(Reader& r);
    void load(Reader& r, Writer& w);
    static void* openLibrary(const std::string& path);
    void property(Reader& r);

    // runner_calls.cpp
    void call(Reader& r, Writer& w);
    void calculateExposure(const SensorLibraryApiTable& t, uint32_t count, Reader& r, Writer& w);
    void fillExposureSettings(const SensorLibraryApiTable& t, uint32_t count, Reader& r, Writer& w);
    void fillAutoWhiteBalance(const SensorLibraryApiTable& t, uint32_t count, Reader& r, Writer& w);
    void getSensitivity(const SensorLibraryApiTable& t, uint32_t count, Reader& r, Writer& w);
    void fillTcRatio(const SensorLibraryApiTable& t, uint32_t count, Reader& r, Writer& w);
    void modeSwitching(const SensorLibraryApiTable& t, uint32_t count, Reader& r, Writer& w);
    void fillList(uint8_t fill);
    void listOut(AnswerRoom& room, int returned, uint8_t fill);
    void sequence(Reader& r, Writer& w);

    void statsParse(StatsParseFn fn, Reader& r, Writer& w);
    void statsBufferSizes(const uint8_t* footer, uint32_t footerBytes,
                          uint32_t (&sizes)[kStatsBuffers]);
    void statsAnswer(const uint32_t (&sizes)[kStatsBuffers], uint8_t fill, uint32_t flags,
                     Writer& w);

    // runner_sweep.cpp
    void sweep(Reader& r, Writer& w);
    struct SweepFns;
    void sweepBlock(const SweepFns& fns, SensitivityContext& context, uint32_t first,
                    uint32_t stride, uint32_t n, Writer& w);

    std::vector<std::unique_ptr<Library>> libraries_;
    std::vector<std::pair<std::string, std::string>> properties_;
    RegisterSettingList list_;
    ExposureSettingsRequest settings_;
    SensorRegisterMap map_;
    std::vector<uint8_t> buffers_[kStatsBuffers];
    // How much of list_ an answer sends, and where the last answer ended.
    ListEnd listEnd_;
    // The fill that list_ holds from listEnd_ on (-1: not known): fillList need only fill the
    // bytes before it.
    int listFill_ = -1;
    // What a sweep's ExposureCalcResult starts as before each call.
    ExposureCalcResult sweepResult_;
};

}  // namespace sensorhost::wire
