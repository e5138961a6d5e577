// Preloaded (LD_PRELOAD) into a program under measurement: counts its calls of pthread_create into an 8-byte file
// named by ULVO_BENCH_THREAD_COUNTER, mapped shared so that the benchmark reads the count while the program runs.
// The variable is removed from the environment at once, so that the program's own children count nothing.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

typedef int (*CreateFunction)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static uint64_t* counter;
static CreateFunction realCreate;

__attribute__((constructor)) static void Start(void) {
    realCreate = (CreateFunction)dlsym(RTLD_NEXT, "pthread_create");
    const char* path = getenv("ULVO_BENCH_THREAD_COUNTER");
    if (!path) return;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        void* mapped = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) counter = (uint64_t*)mapped;
        close(fd);
    }
    unsetenv("ULVO_BENCH_THREAD_COUNTER");
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* argument) {
    if (counter) __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
    if (!realCreate) realCreate = (CreateFunction)dlsym(RTLD_NEXT, "pthread_create");
    return realCreate(thread, attributes, body, argument);
}
