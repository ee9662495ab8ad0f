// SPDX-License-Identifier: Apache-2.0
// sensorhost-runner: the target side of sensorhost. Loads plug-ins as a camera host does (dlopen
// with RTLD_NOW, one GetSensorLibraryAPIs call) and executes the batched calls that arrive on
// stdin, answering on stdout. Standard library and libdl only, so that it builds for every target.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform_libraries.h"
#include "quorlen/sensor/api_table.h"
#include "runner/footer_layout.h"
#include "runner/library_check.h"
#include "runner/pipe_io.h"
#include "runner/protocol.h"
#include "runner/wire_records.h"

namespace sensorhost::wire {
namespace {

constexpr uint8_t kTableMarker = 0xA5;
constexpr size_t kTableStorageBytes = 256;

using PropertySetFn = int (*)(const char*, const char*);

struct Library {
    void* handle = nullptr;
    alignas(16) uint8_t storage[kTableStorageBytes];
    SensorLibraryApiTable* table() { return reinterpret_cast<SensorLibraryApiTable*>(storage); }
    PropertySetFn propertySet = nullptr;
};

struct RequestError {
    std::string message;
};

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

// A slot's word on the wire: the marker when the entry point left it, else the address's low
// word (never the marker itself).
template <typename Fn>
uint32_t slotWord(const Fn& slot) {
    if (!slotFilled(slot)) {
        return kTableMarkerWord;
    }
    uint32_t word = 0;
    std::memcpy(&word, &slot, sizeof(word) < sizeof(Fn) ? sizeof(word) : sizeof(Fn));
    return word == kTableMarkerWord ? word ^ 1u : word;
}

const char* machineName() {
#if defined(__arm__)
    return "arm";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__x86_64__)
    return "x86_64";
#elif defined(__i386__)
    return "i386";
#else
    return "unknown";
#endif
}

class Runner {
  public:
    // Handles one request; the response goes into out (status byte first).
    void handle(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
        Writer w(out);
        w.u8(kStatusOk);
        try {
            Reader r(data, size);
            const uint8_t op = r.u8();
            switch (op) {
                case kOpHello:
                    expectDone(r);
                    w.u32(kProtocolVersion);
                    w.u32(static_cast<uint32_t>(sizeof(void*) * 8));
                    w.string(machineName());
                    break;
                case kOpSetEnv:
                    setEnv(r);
                    break;
                case kOpLoad:
                    load(r, w);
                    break;
                case kOpProperty:
                    property(r);
                    break;
                case kOpCall:
                    call(r, w);
                    break;
                case kOpSweep:
                    sweep(r, w);
                    break;
                case kOpSequence:
                    sequence(r, w);
                    break;
                default:
                    throw RequestError{"unknown operation"};
            }
        } catch (const RequestError& e) {
            refuse(out, e.message);
        } catch (const std::bad_alloc&) {
            // The request is given up, not the runner: what it allocated is freed on the way
            // here, and the next request finds the runner as it was.
            refuse(out, "out of memory: the request was not run");
        }
    }

  private:
    static void refuse(std::vector<uint8_t>& out, const std::string& message) {
        out.clear();
        out.shrink_to_fit();
        Writer(out).u8(kStatusError);
        Writer(out).string(message);
    }
    static void expectDone(const Reader& r) {
        if (!r.done()) {
            throw RequestError{"malformed request"};
        }
    }
    static std::string zeroFree(std::string s) {
        if (s.find('\0') != std::string::npos) {
            throw RequestError{"malformed request: a string holds a zero byte"};
        }
        return s;
    }

    void setEnv(Reader& r) {
        const std::string key = zeroFree(r.string());
        const std::string value = zeroFree(r.string());
        expectDone(r);
        // Only the seams' own variables: nothing else of the runner's environment is the host's.
        if (key != "QUORLEN_DEVICE_ROOT" && key != "QUORLEN_PROPERTY_FILE") {
            throw RequestError{"environment variable not settable: " + key};
        }
        if (value.empty() ? unsetenv(key.c_str()) != 0
                          : setenv(key.c_str(), value.c_str(), 1) != 0) {
            throw RequestError{"cannot set " + key};
        }
    }

    void load(Reader& r, Writer& w) {
        const std::string path = zeroFree(r.string());
        expectDone(r);
        if (path.empty()) {
            throw RequestError{"empty library path"};
        }
        if (libraries_.size() >= kMaxLibraries) {
            throw RequestError{"too many libraries"};
        }
        // The loader trusts the file: what would crash it is refused here, with a reason.
        if (const std::string why = checkLibraryFile(path); !why.empty()) {
            throw RequestError{why};
        }
        // The property stand-in beside it is loaded first, and is checked the same way.
        const std::string standIn = quorlen::platformStandInPath(path);
        if (access(standIn.c_str(), R_OK) == 0) {
            if (const std::string why = checkLibraryFile(standIn); !why.empty()) {
                throw RequestError{why};
            }
        }
        void* platform = quorlen::openPlatformLibraries(path);
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        quorlen::closePlatformLibraries(platform);
        if (handle == nullptr) {
            const char* why = dlerror();
            throw RequestError{why != nullptr ? why : path + ": dlopen failed"};
        }
        void* symbol = dlsym(handle, kSensorLibraryEntryPoint);
        if (symbol == nullptr) {
            dlclose(handle);
            throw RequestError{path + ": no " + kSensorLibraryEntryPoint +
                               ", not a sensor plug-in"};
        }
        auto library = std::make_unique<Library>();
        library->handle = handle;
        std::memset(library->storage, kTableMarker, sizeof(library->storage));
        GetSensorLibraryAPIsFn entry;
        static_assert(sizeof(entry) == sizeof(symbol), "function and data pointers differ");
        std::memcpy(&entry, &symbol, sizeof(entry));
        entry(library->table());
        // The property stand-in the plug-in itself is linked with, when it has one.
        if (void* set = dlsym(handle, "property_set"); set != nullptr) {
            std::memcpy(&library->propertySet, &set, sizeof(set));
            for (const auto& [key, value] : properties_) {
                library->propertySet(key.c_str(), value.c_str());
            }
        }
        const SensorLibraryApiTable& t = *library->table();
        uint32_t words[kTableWords];
        for (uint32_t i = 0; i < kTableWords; ++i) {
            words[i] = kTableMarkerWord;
        }
        words[0] = t.hostReserved0;
        words[1] = t.apiVersionMajor;
        words[2] = t.apiVersionMinor;
        words[3] = slotWord(t.calculateExposure);
        words[4] = t.hostReserved16;
        words[5] = slotWord(t.fillExposureSettings);
        words[6] = t.hostReserved24;
        words[7] = slotWord(t.fillAutoWhiteBalanceSettings);
        words[8] = t.hostReserved32;
        words[9] = t.hostReserved36;
        words[10] = slotWord(t.getSensitivity);
        words[11] = slotWord(t.statsParse);
        words[12] = t.hostReserved48;
        words[13] = slotWord(t.fillTcRatioSettings);
        words[14] = t.hostReserved56;
        words[15] = slotWord(t.modeSwitchingSettings);
        uint32_t changedPast = 0;
        for (size_t i = sizeof(SensorLibraryApiTable); i < kTableStorageBytes; ++i) {
            changedPast += library->storage[i] != kTableMarker;
        }
        w.u32(static_cast<uint32_t>(libraries_.size()));
        for (uint32_t word : words) {
            w.u32(word);
        }
        w.u32(changedPast);
        libraries_.push_back(std::move(library));
    }

    void property(Reader& r) {
        const std::string key = zeroFree(r.string());
        const std::string value = zeroFree(r.string());
        expectDone(r);
        std::vector<PropertySetFn> done;
        for (const auto& library : libraries_) {
            PropertySetFn set = library->propertySet;
            if (set == nullptr || std::find(done.begin(), done.end(), set) != done.end()) {
                continue;
            }
            if (set(key.c_str(), value.c_str()) != 0) {
                throw RequestError{"cannot set property " + key + "=" + value};
            }
            done.push_back(set);
        }
        properties_.emplace_back(key, value);
    }

    template <typename Fn>
    static Fn requireSlot(Fn slot, const char* name) {
        if (!slotFilled(slot)) {
            throw RequestError{std::string("slot ") + name + " is empty"};
        }
        return slot;
    }

    void call(Reader& r, Writer& w) {
        const uint32_t handle = r.u32();
        const uint8_t function = r.u8();
        const uint32_t count = r.u32();
        if (r.failed() || handle >= libraries_.size()) {
            throw RequestError{"malformed call: no such library handle"};
        }
        if (count > kMaxBatchCalls) {
            throw RequestError{"malformed call: batch too large"};
        }
        const SensorLibraryApiTable& t = *libraries_[handle]->table();
        // Fixed-size inputs are checked in full before the first call.
        const auto fixed = [&](uint32_t inBytes, uint32_t outBytes) {
            if (r.remaining() != uint64_t{count} * inBytes) {
                throw RequestError{"malformed call: wrong input size"};
            }
            checkAnswerSize(uint64_t{count} * outBytes);
        };
        switch (function) {
            case kCalculateExposure: {
                const auto fn = requireSlot(t.calculateExposure, "CalculateExposure");
                fixed(kCalcInBytes, kCalcOutBytes);
                ExposureCalcResult result;
                ExposureCalcRequest request;
                for (uint32_t i = 0; i < count; ++i) {
                    const uint8_t* in = r.take(kCalcInBytes);
                    CalcResultWire::fromWire(in, result);
                    CalcRequestWire::fromWire(in + kCalcResultBytes, request);
                    const int returned = fn(&result, &request);
                    uint8_t* o = w.grow(kCalcOutBytes);
                    store32(o, static_cast<uint32_t>(returned));
                    CalcResultWire::toWire(result, o + 4);
                    CalcRequestWire::toWire(request, o + 4 + kCalcResultBytes);
                }
                break;
            }
            case kFillExposureSettings: {
                const auto fn = requireSlot(t.fillExposureSettings, "FillExposureSettings");
                fixed(kSettingsInBytes, kSettingsOutMaxBytes);
                for (uint32_t i = 0; i < count; ++i) {
                    const uint8_t* in = r.take(kSettingsInBytes);
                    std::memset(&list_, in[0], sizeof(list_));
                    std::memset(static_cast<void*>(&settings_), 0, sizeof(settings_));
                    SettingsRequestWire::fromWire(in + 4, settings_);
                    const uint32_t mapWord = Reader::load32(in + 4 + kSettingsMapPointerOffset);
                    const uint8_t* mapIn = in + 4 + kSettingsRequestBytes;
                    RegisterMapWire::fromWire(mapIn, map_);
                    settings_.registerMap = &map_;
                    const int returned = fn(&list_, &settings_);
                    listOut(w, returned, in[0]);
                    uint8_t* req = w.grow(kSettingsRequestBytes);
                    const bool mapKept = settings_.registerMap == &map_;
                    SettingsRequestWire::toWire(settings_, req);
                    store32(req + kSettingsMapPointerOffset, mapKept ? mapWord : ~mapWord);
                    uint8_t mapOut[kRegisterMapBytes];
                    RegisterMapWire::toWire(map_, mapOut);
                    if (std::memcmp(mapOut, mapIn, kRegisterMapBytes) == 0) {
                        w.u32(0);
                    } else {
                        w.u32(1);
                        w.bytes(mapOut, kRegisterMapBytes);
                    }
                }
                break;
            }
            case kFillAutoWhiteBalanceSettings: {
                const auto fn =
                        requireSlot(t.fillAutoWhiteBalanceSettings, "FillAutoWhiteBalanceSettings");
                fixed(kWhiteBalanceInBytes, kListOutMaxBytes);
                for (uint32_t i = 0; i < count; ++i) {
                    const uint8_t fill = static_cast<uint8_t>(r.u32());
                    const float g0 = r.f32();
                    const float g1 = r.f32();
                    const float g2 = r.f32();
                    std::memset(&list_, fill, sizeof(list_));
                    const int returned = fn(&list_, g0, g1, g2);
                    listOut(w, returned, fill);
                }
                break;
            }
            case kGetSensitivity: {
                const auto fn = requireSlot(t.getSensitivity, "GetSensitivity");
                fixed(kSensitivityInBytes, kSensitivityOutBytes);
                SensitivityContext context;
                for (uint32_t i = 0; i < count; ++i) {
                    const float value = r.f32();
                    SensitivityContextWire::fromWire(r.take(kSensitivityContextBytes), context);
                    w.s32(fn(value, &context));
                }
                break;
            }
            case kFillTcRatioSettings: {
                const auto fn = requireSlot(t.fillTcRatioSettings, "FillTcRatioSettings");
                fixed(kTcRatioInBytes, kListOutMaxBytes);
                TcRatioRequest request;
                for (uint32_t i = 0; i < count; ++i) {
                    const uint8_t fill = static_cast<uint8_t>(r.u32());
                    TcRatioRequestWire::fromWire(r.take(kTcRatioRequestBytes), request);
                    std::memset(&list_, fill, sizeof(list_));
                    listOut(w, fn(&list_, &request), fill);
                }
                break;
            }
            case kModeSwitchingSettings: {
                const auto fn = requireSlot(t.modeSwitchingSettings, "ModeSwitchingSettings");
                fixed(kModeSwitchInBytes, kListOutMaxBytes);
                ModeSwitchRequest request;
                for (uint32_t i = 0; i < count; ++i) {
                    const uint8_t fill = static_cast<uint8_t>(r.u32());
                    ModeSwitchRequestWire::fromWire(r.take(kModeSwitchRequestBytes), request);
                    std::memset(&list_, fill, sizeof(list_));
                    listOut(w, fn(&list_, &request), fill);
                }
                break;
            }
            case kStatsParse: {
                const auto fn = requireSlot(t.statsParse, "StatsParse");
                for (uint32_t i = 0; i < count; ++i) {
                    statsParse(fn, r, w);
                }
                expectDone(r);
                break;
            }
            default:
                throw RequestError{"malformed call: unknown function"};
        }
        if (r.failed()) {
            throw RequestError{"malformed call"};
        }
    }

    static void checkAnswerSize(uint64_t bytes) {
        if (bytes > kMaxFrameBytes) {
            throw RequestError{"malformed call: the answer would exceed a frame"};
        }
    }

    // The list up to its last entry that is not all fill: the rest is known to the host. A
    // plug-in writes its few entries at the front, so the bytes past the last answer's entries
    // are compared with fill in one memcmp first, and only those before them are scanned, eight
    // bytes at a time from the back.
    uint32_t listBytesToSend(const uint8_t* list, uint8_t fill) {
        if (fillBlockValue_ != fill || !fillBlockSet_) {
            std::memset(fillBlock_, fill, sizeof(fillBlock_));
            fillBlockValue_ = fill;
            fillBlockSet_ = true;
        }
        size_t end = kListBytes;
        if (listEnd_ < kListBytes &&
            std::memcmp(list + listEnd_, fillBlock_, kListBytes - listEnd_) == 0) {
            end = listEnd_;
        }
        uint64_t fill8;
        std::memset(&fill8, fill, sizeof(fill8));
        // Back from `end` (an entry boundary) eight bytes at a time while they are all fill.
        size_t last = end;  // one past the last byte that is not fill
        while (last > 4) {
            const size_t at = last - 4 >= 8 ? last - 8 : 4;
            uint64_t word = fill8;
            std::memcpy(&word, list + at, last - at);
            if (word != fill8) {
                while (list[last - 1] == fill) {
                    --last;
                }
                break;
            }
            last = at;
        }
        const uint32_t entries =
                last <= 4 ? 0
                          : static_cast<uint32_t>((last - 4 + kRegisterSettingBytes - 1) /
                                                  kRegisterSettingBytes);
        listEnd_ = 4 + entries * kRegisterSettingBytes;
        return static_cast<uint32_t>(listEnd_);
    }

    void listOut(Writer& w, int returned, uint8_t fill) {
        uint8_t list[kListBytes];
        ListWire::toWire(list_, list);
        const uint32_t bytes = listBytesToSend(list, fill);
        w.s32(returned);
        w.u32(bytes);
        w.bytes(list, bytes);
    }

    // One sweep: the calls run here, and only a digest per block crosses the pipe.
    // Single calls in order; each item's patches fill its input from earlier outputs first.
    void sequence(Reader& r, Writer& w) {
        const uint32_t n = r.u32();
        if (r.failed() || n == 0 || n > kMaxSequenceCalls) {
            throw RequestError{"malformed sequence: 1 to 16 calls"};
        }
        std::vector<std::vector<uint8_t>> outputs;
        uint64_t answerBytes = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t handle = r.u32();
            const uint8_t function = r.u8();
            const uint32_t inputBytes = r.u32();
            const uint8_t* input = r.take(inputBytes);
            if (input == nullptr) {
                throw RequestError{"malformed sequence: an input is cut short"};
            }
            std::vector<uint8_t> call;
            Writer c(call);
            c.u32(handle);
            c.u8(function);
            c.u32(1);
            const size_t inputAt = call.size();
            c.bytes(input, inputBytes);
            const uint32_t patches = r.u32();
            if (r.failed() || patches > kMaxSequencePatches) {
                throw RequestError{"malformed sequence: too many patches"};
            }
            for (uint32_t p = 0; p < patches; ++p) {
                const uint32_t from = r.u32();
                const uint32_t fromOffset = r.u32();
                const uint32_t toOffset = r.u32();
                const uint32_t bytes = r.u32();
                if (r.failed() || from >= i ||
                    uint64_t{fromOffset} + bytes > outputs[from].size() ||
                    uint64_t{toOffset} + bytes > inputBytes) {
                    throw RequestError{"malformed sequence: a patch lies outside its buffers"};
                }
                std::memcpy(call.data() + inputAt + toOffset, outputs[from].data() + fromOffset,
                            bytes);
            }
            std::vector<uint8_t> out;
            Writer o(out);
            Reader one(call.data(), call.size());
            this->call(one, o);
            answerBytes += 4 + out.size();
            checkAnswerSize(answerBytes);
            outputs.push_back(std::move(out));
        }
        expectDone(r);
        for (const auto& out : outputs) {
            w.u32(static_cast<uint32_t>(out.size()));
            w.bytes(out.data(), out.size());
        }
    }

    void sweep(Reader& r, Writer& w) {
        const uint32_t handle = r.u32();
        const uint8_t path = r.u8();
        const int32_t parameter = r.s32();
        const uint32_t first = r.u32();
        const uint32_t stride = r.u32();
        const uint32_t count = r.u32();
        const uint32_t blockCalls = r.u32();
        expectDone(r);
        if (handle >= libraries_.size() || stride == 0 || blockCalls == 0) {
            throw RequestError{"malformed sweep"};
        }
        // In 64 bits: count + blockCalls - 1 wraps in 32 for the largest counts.
        if (count > kMaxSweepCalls ||
            (uint64_t{count} + blockCalls - 1) / blockCalls > kMaxSweepBlocks) {
            throw RequestError{"malformed sweep: more than " + std::to_string(kMaxSweepCalls) +
                               " calls or " + std::to_string(kMaxSweepBlocks) + " blocks"};
        }
        const SensorLibraryApiTable& t = *libraries_[handle]->table();
        CalculateExposureFn calc = nullptr;
        GetSensitivityFn iso = nullptr;
        FillAutoWhiteBalanceSettingsFn wb = nullptr;
        if (path == kSweepExposure) {
            calc = requireSlot(t.calculateExposure, "CalculateExposure");
        } else if (path == kSweepSensitivity) {
            iso = requireSlot(t.getSensitivity, "GetSensitivity");
        } else if (path == kSweepWhiteBalance) {
            wb = requireSlot(t.fillAutoWhiteBalanceSettings, "FillAutoWhiteBalanceSettings");
        } else {
            throw RequestError{"malformed sweep: unknown path"};
        }
        SensitivityContext context;
        std::memset(&context, kSweepFill, sizeof(context));
        context.isoOverride = parameter;
        std::memset(&list_, kSweepFill, sizeof(list_));
        uint32_t pattern = first;
        for (uint32_t done = 0; done < count;) {
            const uint32_t n = count - done < blockCalls ? count - done : blockCalls;
            // Two 32-bit lanes (FNV-1a and a multiplicative one) over the answers' words: a 32-bit
            // ARM core makes them with one multiply each per word. `exact` sees the words as they
            // are, `plain` with every NaN float in one pattern.
            struct Digest {
                uint32_t lane0 = 2166136261u;
                uint32_t lane1 = 0x9E3779B9u;
                void mix(const void* data, size_t size) {
                    const auto* p = static_cast<const uint8_t*>(data);
                    for (size_t k = 0; k + 4 <= size; k += 4) {
                        uint32_t word;
                        std::memcpy(&word, p + k, sizeof(word));
                        lane0 = (lane0 ^ word) * 16777619u;
                        lane1 = (lane1 + word) * 2654435761u;
                    }
                }
                uint64_t value() const { return (uint64_t{lane1} << 32) | lane0; }
            };
            // `plain` sees the same words as `exact` until a call has a NaN to make plain: until
            // then it is `exact` itself, and only from that call on is it mixed on its own.
            Digest exact;
            Digest plain;
            bool split = false;
            for (uint32_t k = 0; k < n; ++k, pattern += stride) {
                float value;
                std::memcpy(&value, &pattern, sizeof(value));
                if (calc != nullptr) {
                    ExposureCalcResult result;
                    std::memset(&result, kSweepFill, sizeof(result));
                    ExposureCalcRequest request{};
                    request.realGain = value;
                    request.lineCount = kSweepLines;
                    const int returned = calc(&result, &request);
                    // The answer's words in order; the float words of both records: result +0 ..
                    // +48 even words, request +0, +8, +16.
                    uint32_t words[1 + (kCalcResultBytes + kCalcRequestBytes) / 4];
                    std::memcpy(words, &returned, 4);
                    std::memcpy(words + 1, &result, kCalcResultBytes);
                    std::memcpy(words + 1 + kCalcResultBytes / 4, &request, kCalcRequestBytes);
                    const Digest before = exact;
                    exact.mix(words, sizeof(words));
                    constexpr uint32_t kFloatWords[] = {0, 2, 4, 6, 8, 10, 12, 16, 18, 20};
                    bool nan = false;
                    for (uint32_t i : kFloatWords) {
                        uint32_t& word = words[1 + i];
                        if ((word & 0x7F800000u) == 0x7F800000u && (word & 0x7FFFFFu) != 0) {
                            word = 0x7FC00000u;
                            nan = true;
                        }
                    }
                    if (nan && !split) {
                        plain = before;
                        split = true;
                    }
                    if (split) {
                        plain.mix(words, sizeof(words));
                    }
                } else if (iso != nullptr) {
                    const int32_t returned = iso(value, &context);
                    exact.mix(&returned, sizeof(returned));
                    if (split) {
                        plain.mix(&returned, sizeof(returned));
                    }
                } else {
                    // The list is all fill before each call; after it only the entries up to the
                    // last one written need the fill again.
                    const int returned = wb(&list_, value, value, value);
                    const auto* list = reinterpret_cast<const uint8_t*>(&list_);
                    const uint32_t bytes = listBytesToSend(list, kSweepFill);
                    exact.mix(&returned, sizeof(returned));
                    exact.mix(list, bytes);
                    std::memset(&list_, kSweepFill, bytes);
                }
            }
            if (!split) {
                plain = exact;
            }
            w.u64(exact.value());
            w.u64(plain.value());
            done += n;
        }
    }

    // One StatsParse: the footer is checked with the parser's own view before the plug-in, which
    // trusts its offsets, sees it; each buffer must hold what the footer sends there.
    void statsParse(StatsParseFn fn, Reader& r, Writer& w) {
        namespace ff = footer_layout;
        const int32_t statsType = r.s32();
        const int32_t statsSubType = r.s32();
        const uint8_t fill = static_cast<uint8_t>(r.u32());
        const uint32_t flags = r.u32();
        uint32_t sizes[kStatsBuffers];
        for (uint32_t& size : sizes) {
            size = r.u32();
        }
        const uint8_t* resultIn = r.take(kStatsResultBytes);
        const uint32_t footerBytes = r.u32();
        if (r.failed() || footerBytes > kMaxFooterBytes || footerBytes > r.remaining()) {
            throw RequestError{"malformed call: footer size"};
        }
        const uint8_t* footerIn = r.take(footerBytes);
        // An exact-size copy, so that a read past the footer's end is the plug-in's own.
        std::vector<uint8_t> footer(footerIn, footerIn + footerBytes);
        const ff::AreaCheck check = ff::firstAreaOutside(footer.data(), footer.size());
        if (check.area != ff::FooterArea::kNone) {
            throw RequestError{std::string("footer refused: ") + ff::footerAreaName(check.area) +
                               " lies outside the footer"};
        }
        ff::FooterHeader h{};
        ff::readFooterHeader(ff::FooterView(footer.data(), footer.size()), &h);
        const uint32_t needed[kStatsBuffers] = {ff::primaryAreaBytes(h), ff::primaryAreaBytes(h),
                                                ff::primaryAreaBytes(h), ff::secondaryAreaBytes(h),
                                                kThumbTableBytes};
        for (uint32_t b = 0; b < kStatsBuffers; ++b) {
            if (sizes[b] == 0) {
                sizes[b] = needed[b];
            }
            if (sizes[b] < needed[b] || sizes[b] > kMaxStatsBufferBytes) {
                throw RequestError{"malformed call: a statistics buffer is smaller than its area"};
            }
        }
        // The whole answer stays within a frame: result, then per buffer its size and either
        // its bytes or a count and a digest.
        uint64_t answer = w.size() + kStatsResultBytes;
        for (uint32_t b = 0; b < kStatsBuffers; ++b) {
            answer += 4 + ((flags & kStatsDigest) != 0 ? 12 : uint64_t{sizes[b]});
        }
        checkAnswerSize(answer);
        for (uint32_t b = 0; b < kStatsBuffers; ++b) {
            buffers_[b].assign(sizes[b] == 0 ? 1 : sizes[b], fill);
        }
        StatsParseResult result;
        std::memset(static_cast<void*>(&result), 0, sizeof(result));
        StatsResultWire::fromWire(resultIn, result);
        uint8_t** pointers[kStatsBuffers];
        StatsResultWire::pointers(result, pointers);
        for (uint32_t b = 0; b < kStatsBuffers; ++b) {
            *pointers[b] = buffers_[b].data();
        }
        fn(footer.data(), &result, statsType, statsSubType);
        uint8_t* o = w.grow(kStatsResultBytes);
        StatsResultWire::toWire(result, o);
        for (uint32_t b = 0; b < kStatsBuffers; ++b) {
            const uint32_t sent = Reader::load32(resultIn + kStatsPointerOffsets[b]);
            store32(o + kStatsPointerOffsets[b], *pointers[b] == buffers_[b].data() ? sent : ~sent);
        }
        for (uint32_t b = 0; b < kStatsBuffers; ++b) {
            const uint8_t* data = buffers_[b].data();
            w.u32(sizes[b]);
            if ((flags & (kStatsDigest | kStatsQuickDigest)) ==
                (kStatsDigest | kStatsQuickDigest)) {
                w.u32(0);
                w.u64(quickDigest64(data, sizes[b]));
            } else if ((flags & kStatsDigest) != 0) {
                uint32_t changed = 0;
                for (uint32_t k = 0; k < sizes[b]; ++k) {
                    changed += data[k] != fill;
                }
                w.u32(changed);
                w.u64(fnv1a64(data, sizes[b]));
            } else {
                w.bytes(data, sizes[b]);
            }
        }
    }

    std::vector<std::unique_ptr<Library>> libraries_;
    std::vector<std::pair<std::string, std::string>> properties_;
    RegisterSettingList list_;
    ExposureSettingsRequest settings_;
    SensorRegisterMap map_;
    std::vector<uint8_t> buffers_[kStatsBuffers];
    // listBytesToSend: the end of its last answer, and a list's worth of the fill it compared.
    size_t listEnd_ = kListBytes;
    uint8_t fillBlock_[kListBytes];
    uint8_t fillBlockValue_ = 0;
    bool fillBlockSet_ = false;
};

}  // namespace
}  // namespace sensorhost::wire

namespace {

// Reads a frame of `size` bytes into `request`. When there is no memory for it, the frame is read
// past in pieces and `request` left empty; false only when the input ends.
bool readRequest(std::vector<uint8_t>& request, uint32_t size) {
    using namespace sensorhost::wire;
    try {
        request.resize(size);
    } catch (const std::bad_alloc&) {
        request.clear();
        request.shrink_to_fit();
        uint8_t piece[4096];
        for (uint32_t left = size; left > 0;) {
            const uint32_t n = left < sizeof(piece) ? left : sizeof(piece);
            if (!readFully(0, piece, n)) {
                return false;
            }
            left -= n;
        }
        return true;
    }
    return readFully(0, request.data(), size);
}

}  // namespace

int main() {
    using namespace sensorhost::wire;
    auto runner = std::make_unique<Runner>();
    std::vector<uint8_t> request;
    std::vector<uint8_t> response;
    for (;;) {
        uint8_t header[4];
        if (!readFully(0, header, sizeof(header))) {
            return 0;  // the host closed the pipe: done
        }
        const uint32_t size = Reader::load32(header);
        response.clear();
        if (size == 0 || size > kMaxFrameBytes) {
            // The stream cannot be trusted past a bad length: say so and stop.
            Writer w(response);
            w.u8(kStatusError);
            w.string("malformed frame length");
        } else if (!readRequest(request, size)) {
            return 1;
        } else if (request.size() != size) {
            // No memory for the frame: it was read past, and the stream is still in step.
            Writer w(response);
            w.u8(kStatusError);
            w.string("out of memory: the request was not run");
        } else {
            runner->handle(request.data(), size, response);
        }
        uint8_t out[4];
        store32(out, static_cast<uint32_t>(response.size()));
        const Piece pieces[2] = {{out, 4}, {response.data(), response.size()}};
        if (!writePieces(1, pieces, 2)) {
            return 1;
        }
        if (size == 0 || size > kMaxFrameBytes) {
            return 2;
        }
    }
}
