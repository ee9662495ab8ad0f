// SPDX-License-Identifier: Apache-2.0
// Heap counting for tests: every allocation and release of the process inside a counting window.
//
// Include from exactly one source file of a test binary: on plain builds this header defines
// malloc, calloc, realloc, free and every operator new and delete, so that the plug-ins' calls
// reach them too. Sanitizer builds keep their own allocator and count through its hooks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUORLEN_ALLOC_COUNTER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORLEN_ALLOC_COUNTER_HOOKS 1
#endif
#endif

namespace quorlen::test::alloc_counter {

inline std::atomic<bool> gCounting{false};
inline std::atomic<long> gAllocations{0};
inline std::atomic<long> gReleases{0};

inline void countAllocation() {
    if (gCounting.load(std::memory_order_relaxed)) {
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}
inline void countRelease() {
    if (gCounting.load(std::memory_order_relaxed)) {
        gReleases.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace quorlen::test::alloc_counter

#if defined(QUORLEN_ALLOC_COUNTER_HOOKS)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));

namespace quorlen::test::alloc_counter {
inline void onMalloc(const volatile void*, size_t) {
    countAllocation();
}
inline void onFree(const volatile void*) {
    countRelease();
}
// The sanitizer's allocator serves malloc and operator new alike and runs the hooks for both.
inline bool install() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}
}  // namespace quorlen::test::alloc_counter

#else

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size) noexcept {
    quorlen::test::alloc_counter::countAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    quorlen::test::alloc_counter::countAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) noexcept {
    quorlen::test::alloc_counter::countAllocation();
    return __libc_realloc(pointer, size);
}
void free(void* pointer) noexcept {
    if (pointer != nullptr) {
        quorlen::test::alloc_counter::countRelease();
    }
    __libc_free(pointer);
}
}  // extern "C"

namespace quorlen::test::alloc_counter {
inline void* newBlock(size_t size, size_t alignment) {
    countAllocation();
    if (size == 0) {
        size = 1;
    }
    return alignment <= alignof(std::max_align_t) ? __libc_malloc(size)
                                                  : __libc_memalign(alignment, size);
}
inline void* newOrThrow(size_t size, size_t alignment) {
    void* block = newBlock(size, alignment);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
inline void deleteBlock(void* block) {
    if (block != nullptr) {
        countRelease();
    }
    __libc_free(block);
}
inline bool install() {
    return true;
}
}  // namespace quorlen::test::alloc_counter

// Counted directly rather than through malloc, so a library that brings its own operator new
// is seen as well. Each allocation counts once.
void* operator new(size_t size) {
    return quorlen::test::alloc_counter::newOrThrow(size, 0);
}
void* operator new[](size_t size) {
    return quorlen::test::alloc_counter::newOrThrow(size, 0);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return quorlen::test::alloc_counter::newBlock(size, 0);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return quorlen::test::alloc_counter::newBlock(size, 0);
}
void* operator new(size_t size, std::align_val_t alignment) {
    return quorlen::test::alloc_counter::newOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return quorlen::test::alloc_counter::newOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return quorlen::test::alloc_counter::newBlock(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return quorlen::test::alloc_counter::newBlock(size, static_cast<size_t>(alignment));
}
void operator delete(void* block) noexcept {
    quorlen::test::alloc_counter::deleteBlock(block);
}
void operator delete[](void* block) noexcept {
    quorlen::test::alloc_counter::deleteBlock(block);
}
void operator delete(void* block, size_t) noexcept {
    quorlen::test::alloc_counter::deleteBlock(block);
}
void operator delete[](void* block, size_t) noexcept {
    quorlen::test::alloc_counter::deleteBlock(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    quorlen::test::alloc_counter::deleteBlock(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    quorlen::test::alloc_counter::deleteBlock(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    quorlen::test::alloc_counter::deleteBlock(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    quorlen::test::alloc_counter::deleteBlock(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
    quorlen::test::alloc_counter::deleteBlock(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
    quorlen::test::alloc_counter::deleteBlock(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    quorlen::test::alloc_counter::deleteBlock(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    quorlen::test::alloc_counter::deleteBlock(block);
}

#endif

namespace quorlen::test {

// Counts the heap calls made between construction and stop() (or destruction). Windows do not
// nest; keep anything that may allocate (a failed expectation, a trace) outside.
class HeapCallWindow {
  public:
    HeapCallWindow() {
        installed_ = alloc_counter::install();
        alloc_counter::gAllocations.store(0, std::memory_order_relaxed);
        alloc_counter::gReleases.store(0, std::memory_order_relaxed);
        alloc_counter::gCounting.store(true, std::memory_order_seq_cst);
    }
    ~HeapCallWindow() { stop(); }
    HeapCallWindow(const HeapCallWindow&) = delete;
    HeapCallWindow& operator=(const HeapCallWindow&) = delete;

    void stop() { alloc_counter::gCounting.store(false, std::memory_order_seq_cst); }
    // False when the counting machinery could not be put in place: the counts mean nothing.
    bool installed() const { return installed_; }
    long allocations() const { return alloc_counter::gAllocations.load(); }
    long releases() const { return alloc_counter::gReleases.load(); }

  private:
    bool installed_ = false;
};

}  // namespace quorlen::test
