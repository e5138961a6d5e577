// Loaded into the JACK helper by a test (LD_PRELOAD): counts the allocations and frees made on the helper's cycle
// thread, which names itself "ulvo-jack-cycle" before its first cycle. The counts go into the file named by
// ULVO_TEST_CYCLE_HOOK_FILE (made by the test, a page long), as 64-bit words: [0] 1 once the thread named itself,
// [1] allocations, [2] frees, [3] the size of the last allocation.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<uint64_t>* gCounts = nullptr;
__thread bool tCycleThread __attribute__((tls_model("initial-exec"))) = false;

void Allocated(size_t bytes) {
    if (!tCycleThread || gCounts == nullptr) return;
    gCounts[1].fetch_add(1);
    gCounts[3].store(bytes);
}

void Freed() {
    if (tCycleThread && gCounts != nullptr) gCounts[2].fetch_add(1);
}

void WatchThisThread() {
    const char* path = std::getenv("ULVO_TEST_CYCLE_HOOK_FILE");
    if (path == nullptr) return;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* mem = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mem == MAP_FAILED) return;
    gCounts = static_cast<std::atomic<uint64_t>*>(mem);
    gCounts[0].store(1);
    tCycleThread = true;
}

} // namespace

extern "C" {

void* malloc(size_t bytes) {
    Allocated(bytes);
    return __libc_malloc(bytes);
}

void* calloc(size_t count, size_t size) {
    Allocated(count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t bytes) {
    Allocated(bytes);
    return __libc_realloc(p, bytes);
}

void free(void* p) {
    if (p != nullptr) Freed();
    __libc_free(p);
}

void* memalign(size_t alignment, size_t bytes) {
    Allocated(bytes);
    return __libc_memalign(alignment, bytes);
}

void* aligned_alloc(size_t alignment, size_t bytes) {
    Allocated(bytes);
    return __libc_memalign(alignment, bytes);
}

int posix_memalign(void** out, size_t alignment, size_t bytes) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    Allocated(bytes);
    void* p = __libc_memalign(alignment, bytes);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

int pthread_setname_np(pthread_t thread, const char* name) {
    using Fn = int (*)(pthread_t, const char*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_setname_np"));
    if (pthread_equal(thread, pthread_self()) && std::strcmp(name, "ulvo-jack-cycle") == 0) WatchThisThread();
    return real != nullptr ? real(thread, name) : ENOSYS;
}

} // extern "C"
