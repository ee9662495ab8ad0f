// SPDX-License-Identifier: Apache-2.0
// Fuzzes varnik's footer parser over footers of known size, and StatsParse itself over a footer
// at the start of a bound-sized mapping: nothing may be read outside them.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "footer.h"
#include "footer_format.h"
#include "platform/device_file.h"
#include "platform/properties.h"
#include "plugin_abi.h"
#include "sensor_mode.h"

namespace {

constexpr size_t kBlockBufferBytes = 255 * 256;  // the largest block count

// What a host provides: the record and its five destinations.
struct Host {
    StatsParseResult result;
    uint8_t primary[3][kBlockBufferBytes];
    uint8_t secondary[kBlockBufferBytes];
    uint16_t thumb[kThumbTableSamples];

    // Only the first `used` bytes of each block buffer can be written: clear and compare those.
    void reset(size_t used) {
        std::memset(static_cast<void*>(&result), 0x5C, sizeof(result));
        for (auto& buffer : primary) {
            std::memset(buffer, 0x5C, used);
        }
        std::memset(secondary, 0x5C, used);
        std::memset(thumb, 0x5C, sizeof(thumb));
        for (int i = 0; i < 3; ++i) {
            result.primaryBuffers[i] = primary[i];
        }
        result.secondaryBuffer = secondary;
        result.thumbTable = thumb;
    }
    // The record's words (buffer addresses aside) and the buffers' contents.
    bool sameAs(const Host& other, size_t used) const {
        StatsParseResult mine = result;
        StatsParseResult theirs = other.result;
        clearAddresses(mine);
        clearAddresses(theirs);
        return std::memcmp(&mine, &theirs, sizeof(mine)) == 0 &&
               std::memcmp(primary[0], other.primary[0], used) == 0 &&
               std::memcmp(primary[1], other.primary[1], used) == 0 &&
               std::memcmp(primary[2], other.primary[2], used) == 0 &&
               std::memcmp(secondary, other.secondary, used) == 0 &&
               std::memcmp(thumb, other.thumb, sizeof(thumb)) == 0;
    }
    static void clearAddresses(StatsParseResult& r) {
        for (uint8_t*& buffer : r.primaryBuffers) {
            buffer = nullptr;
        }
        r.secondaryBuffer = nullptr;
        r.thumbTable = nullptr;
    }
};

Host gBounded;
Host gTrusted;

// StatsParse gets no length: the input lies at the start of kMaxFooterBytes of mapped memory,
// zeros after it, and an inaccessible page follows, so that any read past the footer bound
// faults. Only what the last input wrote is cleared again.
uint8_t* gMapping = nullptr;
size_t gMappingDirty = 0;

const uint8_t* hostFooter(const uint8_t* data, size_t size) {
    const size_t used =
            size < varnik::footer::kMaxFooterBytes ? size : varnik::footer::kMaxFooterBytes;
    std::memcpy(gMapping, data, used);
    if (gMappingDirty > used) {
        std::memset(gMapping + used, 0, gMappingDirty - used);
    }
    gMappingDirty = used;
    return gMapping;
}

void mapHostFooter() {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = varnik::footer::kMaxFooterBytes;
    void* mapping =
            mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED || bytes % page != 0 ||
        mprotect(static_cast<uint8_t*>(mapping) + bytes, page, PROT_NONE) != 0) {
        std::abort();
    }
    gMapping = static_cast<uint8_t*>(mapping);
}

}  // namespace

// Dumps go below a scratch device root, never to the machine's own /data: the directory named by
// QUORLEN_DEVICE_ROOT (make fuzz points it into the build tree), else a new one under /tmp.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static char temporary[] = "/tmp/quorlen-fuzz-XXXXXX";
    const char* given = std::getenv(QUORLEN_DEVICE_ROOT_ENV);
    const char* root = given != nullptr && given[0] != '\0' ? given : mkdtemp(temporary);
    if (root == nullptr || std::strlen(root) > 200) {
        std::abort();
    }
    char dir[256];
    const char* parts[] = {"", "/data", "/data/vendor", "/data/vendor/camera"};
    for (const char* part : parts) {
        std::strcpy(dir, root);
        std::strcat(dir, part);
        mkdir(dir, 0700);
    }
    setenv(QUORLEN_DEVICE_ROOT_ENV, root, 1);
    mapHostFooter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const varnik::footer::AreaCheck check = varnik::footer::firstAreaOutside(data, size);
    varnik::footer::FooterHeader header;
    varnik::footer::readFooterHeader(varnik::footer::FooterView(data, size), &header);
    const size_t used = size_t{header.primaryBlockCount > header.secondaryBlockCount
                                       ? header.primaryBlockCount
                                       : header.secondaryBlockCount} *
                        varnik::footer::kBlockBytes;
    const uint8_t modes[] = {0, varnik::kSensorMode3Hdr};
    for (uint8_t mode : modes) {
        varnik::activeSensorMode.store(mode, std::memory_order_relaxed);
        gBounded.reset(used);
        // Dumps write 12288 formatted values: ask for them on one input size in 16 and on the
        // first pass only (they read the same areas in both modes).
        const bool dumps = mode == 0 && size % 16 == 0;
        const varnik::FooterParse parsed = varnik::parseFooter(
                varnik::footer::FooterView(data, size), &gBounded.result, dumps);
        if (check.area == varnik::footer::FooterArea::kHeader &&
            parsed != varnik::FooterParse::kRejected) {
            std::abort();  // a header outside the extent must be turned away
        }
        // The plug-in's own entry: a footer that lies wholly inside its size parses the same
        // there as over its size; any other reads nothing past the bound (the guard page).
        property_set("persist.vendor.camera.3HDR.dump", dumps ? "1" : "0");
        gTrusted.reset(used);
        StatsParse(hostFooter(data, size), &gTrusted.result, 2, 15);
        if (check.area == varnik::footer::FooterArea::kNone && !gBounded.sameAs(gTrusted, used)) {
            std::abort();
        }
    }
    return 0;
}
