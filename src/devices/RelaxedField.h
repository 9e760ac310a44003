#pragma once

// Fields of a device record that the frame loop writes (from the BMC's information messages)
// while input threads read them, without a lock: each is loaded and stored atomically.
namespace relaxed {

template <class T>
T Get(const T& f) {
    return __atomic_load_n(&f, __ATOMIC_RELAXED);
}

template <class T, class V>
void Put(T& f, V v) {
    __atomic_store_n(&f, T(v), __ATOMIC_RELAXED);
}

}  // namespace relaxed
