/* Counts heap allocations of a process: LD_PRELOAD it, then send the signal SIGRTMIN+3 to
 * append "pid count" to the file MALLOC_COUNT_OUT names (count: calls of malloc, calloc,
 * realloc and the aligned forms since the process started; operator new goes through malloc).
 * Used by bench/count_allocations.sh. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static atomic_ulong allocations;
/* Taken at load: nginx empties the environment of its workers. */
static char out_path[512];

void* malloc(size_t size) {
    atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
    atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = memalign(alignment, size);
    if (p == NULL) return 12; /* ENOMEM */
    *out = p;
    return 0;
}

static void report(int signal) {
    (void)signal;
    if (out_path[0] == '\0') return;
    char line[64];
    unsigned long count = atomic_load(&allocations);
    int n = snprintf(line, sizeof line, "%ld %lu\n", (long)getpid(), count);
    int fd = open(out_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line, (size_t)n);
    (void)ignored;
    close(fd);
}

__attribute__((constructor)) static void install(void) {
    const char* path = getenv("MALLOC_COUNT_OUT");
    if (path != NULL && strlen(path) < sizeof out_path) strcpy(out_path, path);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = report;
    action.sa_flags = SA_RESTART;
    sigaction(SIGRTMIN + 3, &action, NULL);
}
