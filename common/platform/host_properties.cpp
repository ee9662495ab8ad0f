// SPDX-License-Identifier: Apache-2.0
// Host stand-in for the platform's property service: fixed storage, seeded from a key=value file.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "properties.h"
#include "regular_file.h"

namespace {

constexpr size_t kValueMax = QUORLEN_PROPERTY_VALUE_MAX;  // value characters + terminating zero
constexpr size_t kKeyMax = 128;                           // key characters + terminating zero
constexpr size_t kMaxProperties = 128;
constexpr size_t kReadChunk = 512;

struct Property {
    char key[kKeyMax];
    char value[kValueMax];
};

// Everything lives in zero-initialised static storage: no heap, no static constructor.
pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
Property gProperties[kMaxProperties];
size_t gCount = 0;
bool gSeeded = false;
std::atomic<unsigned> gReadCount{0};

// Copies at most max - 1 characters and a terminating zero; returns the length copied.
size_t copyCut(char* destination, const char* source, size_t max) {
    const size_t length = strnlen(source, max - 1);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
    return length;
}

Property* find(const char* key) {
    for (size_t i = 0; i < gCount; ++i) {
        if (std::strcmp(gProperties[i].key, key) == 0) {
            return &gProperties[i];
        }
    }
    return nullptr;
}

// Caller holds gLock.
int setLocked(const char* key, const char* value) {
    const size_t keyLength = strnlen(key, kKeyMax);
    if (keyLength == 0 || keyLength == kKeyMax) {
        return -1;
    }
    Property* property = find(key);
    if (property == nullptr) {
        if (gCount == kMaxProperties) {
            return -1;
        }
        property = &gProperties[gCount++];
        copyCut(property->key, key, kKeyMax);
    }
    copyCut(property->value, value, kValueMax);
    return 0;
}

// One line of the seed file, gathered character by character into fixed buffers. Lines that are
// empty, start with '#', have no '=' or an over-long key are skipped; long values are cut.
class SeedLine {
  public:
    void add(char c) {
        if (c == '\n') {
            finish();
            return;
        }
        if (skip_) {
            return;
        }
        if (!inValue_) {
            if (keyLength_ == 0 && c == '#') {
                skip_ = true;
            } else if (c == '=') {
                inValue_ = true;
            } else if (keyLength_ + 1 == kKeyMax) {
                skip_ = true;
            } else {
                key_[keyLength_++] = c;
            }
        } else if (valueLength_ + 1 < kValueMax) {
            value_[valueLength_++] = c;
        }
    }
    void finish() {
        if (!skip_ && inValue_ && keyLength_ > 0) {
            if (valueLength_ > 0 && value_[valueLength_ - 1] == '\r') {
                --valueLength_;
            }
            key_[keyLength_] = '\0';
            value_[valueLength_] = '\0';
            setLocked(key_, value_);
        }
        keyLength_ = valueLength_ = 0;
        inValue_ = skip_ = false;
    }

  private:
    char key_[kKeyMax] = {};
    char value_[kValueMax] = {};
    size_t keyLength_ = 0;
    size_t valueLength_ = 0;
    bool inValue_ = false;
    bool skip_ = false;
};

// Caller holds gLock.
void clearLocked() {
    gCount = 0;
    std::memset(gProperties, 0, sizeof(gProperties));
}

// Caller holds gLock. A missing or unreadable file, one that is not a regular file (a FIFO would
// block the first property call, /dev/zero never end) and one above the size cap leave the
// store empty. The cap holds for what is read too, since a file can grow while it is read.
void seedLocked() {
    gSeeded = true;
    const char* path = std::getenv(QUORLEN_PROPERTY_FILE_ENV);
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    off_t size = 0;
    const int fd = quorlen::platform::openRegularFile(path, O_RDONLY, &size);
    if (fd < 0) {
        return;
    }
    if (size > QUORLEN_PROPERTY_FILE_MAX_BYTES) {
        close(fd);
        return;
    }
    SeedLine line;
    char chunk[kReadChunk];
    size_t total = 0;
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got <= 0) {
            break;
        }
        total += static_cast<size_t>(got);
        if (total > QUORLEN_PROPERTY_FILE_MAX_BYTES) {
            close(fd);
            clearLocked();
            return;
        }
        for (ssize_t i = 0; i < got; ++i) {
            line.add(chunk[i]);
        }
    }
    line.finish();
    close(fd);
}

class Locked {
  public:
    Locked() {
        pthread_mutex_lock(&gLock);
        if (!gSeeded) {
            seedLocked();
        }
    }
    ~Locked() { pthread_mutex_unlock(&gLock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    gReadCount.fetch_add(1, std::memory_order_relaxed);
    {
        Locked lock;
        const Property* property = key != nullptr ? find(key) : nullptr;
        if (property != nullptr && property->value[0] != '\0') {
            return static_cast<int>(copyCut(value, property->value, kValueMax));
        }
    }
    return static_cast<int>(
            copyCut(value, default_value != nullptr ? default_value : "", kValueMax));
}

extern "C" int property_set(const char* key, const char* value) {
    if (key == nullptr) {
        return -1;
    }
    Locked lock;
    return setLocked(key, value != nullptr ? value : "");
}

extern "C" void quorlen_properties_reset(void) {
    pthread_mutex_lock(&gLock);
    clearLocked();
    seedLocked();
    pthread_mutex_unlock(&gLock);
}

extern "C" unsigned quorlen_property_read_count(void) {
    return gReadCount.load(std::memory_order_relaxed);
}
