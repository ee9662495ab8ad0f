// SPDX-License-Identifier: Apache-2.0
// The runner's requests other than calls and sweeps: the dispatch of a request, hello, the seams'
// environment, loading a plug-in as a camera host does (dlopen with RTLD_NOW, one
// GetSensorLibraryAPIs call) and the properties every library sees.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform_libraries.h"
#include "runner/library_check.h"
#include "runner/runner.h"

namespace sensorhost::wire {

namespace {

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

// The table's words as they travel: the reserved and version words as they are, the slots as
// slotWord gives them.
void tableWords(const SensorLibraryApiTable& t, uint32_t (&words)[kTableWords]) {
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
}

}  // namespace

void Runner::handle(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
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

void Runner::refuse(std::vector<uint8_t>& out, const std::string& message) {
    out.clear();
    out.shrink_to_fit();
    Writer(out).u8(kStatusError);
    Writer(out).string(message);
}

void Runner::expectDone(const Reader& r) {
    if (!r.done()) {
        throw RequestError{"malformed request"};
    }
}

std::string Runner::zeroFree(std::string s) {
    if (s.find('\0') != std::string::npos) {
        throw RequestError{"malformed request: a string holds a zero byte"};
    }
    return s;
}

void Runner::checkAnswerSize(uint64_t bytes) {
    if (bytes > kMaxFrameBytes) {
        throw RequestError{"malformed call: the answer would exceed a frame"};
    }
}

void Runner::setEnv(Reader& r) {
    const std::string key = zeroFree(r.string());
    const std::string value = zeroFree(r.string());
    expectDone(r);
    // Only the seams' own variables: nothing else of the runner's environment is the host's.
    if (key != "QUORLEN_DEVICE_ROOT" && key != "QUORLEN_PROPERTY_FILE") {
        throw RequestError{"environment variable not settable: " + key};
    }
    if (value.empty() ? unsetenv(key.c_str()) != 0 : setenv(key.c_str(), value.c_str(), 1) != 0) {
        throw RequestError{"cannot set " + key};
    }
}

// The library's dlopen handle, after the checks that keep what would crash the loader out.
void* Runner::openLibrary(const std::string& path) {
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
    return handle;
}

void Runner::load(Reader& r, Writer& w) {
    const std::string path = zeroFree(r.string());
    expectDone(r);
    if (path.empty()) {
        throw RequestError{"empty library path"};
    }
    if (libraries_.size() >= kMaxLibraries) {
        throw RequestError{"too many libraries"};
    }
    void* handle = openLibrary(path);
    void* symbol = dlsym(handle, kSensorLibraryEntryPoint);
    if (symbol == nullptr) {
        dlclose(handle);
        throw RequestError{path + ": no " + kSensorLibraryEntryPoint + ", not a sensor plug-in"};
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
    uint32_t words[kTableWords];
    tableWords(*library->table(), words);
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

void Runner::property(Reader& r) {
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

}  // namespace sensorhost::wire
