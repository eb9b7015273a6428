#pragma once

#include <pthread.h>

namespace Vesk::Net {

// A mutex for short sections that several threads take often: a waiter spins briefly before it
// sleeps, so a holder that leaves after a few instructions costs neither a sleep nor a wake-up
// system call. Usable with std::lock_guard and std::unique_lock.
class AdaptiveMutex {
public:
    AdaptiveMutex() = default;
    ~AdaptiveMutex() { ::pthread_mutex_destroy(&mutex_); }
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() { ::pthread_mutex_lock(&mutex_); }
    bool try_lock() { return ::pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { ::pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};

}  // namespace Vesk::Net
