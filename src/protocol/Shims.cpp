/*
 * Maps Windows-style lock, sleep and thread calls directly onto pthreads and usleep.
 */
#include "Shims.h"

#include <unistd.h>

void InitializeCriticalSection(pthread_mutex_t* m) { pthread_mutex_init(m, nullptr); }

void EnterCriticalSection(pthread_mutex_t* m) { pthread_mutex_lock(m); }

void LeaveCriticalSection(pthread_mutex_t* m) { pthread_mutex_unlock(m); }

void Sleep(int ms) { usleep(useconds_t(ms) * 1000u); }

void ExitThread(int) { pthread_exit(nullptr); }

unsigned long CreateThread(char*, int, void* (*start)(void*), void* arg, int, unsigned long* id) {
    pthread_t t;
    // Zero reports failure and leaves id untouched; name, stack size and flags have no effect.
    if (pthread_create(&t, nullptr, start, arg) != 0) return 0;
    if (id != nullptr) *id = (unsigned long)t;
    return (unsigned long)t;
}
