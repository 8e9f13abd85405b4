#pragma once

#include <functional>
#include <utility>

namespace orvel {

// A value the zoom views read and write but do not own: the editor hands one per piece of its
// state (keyframes, selection), reading and writing its own storage.
template <typename T>
struct ZoomBinding {
    std::function<T()> get;
    std::function<void(const T&)> set;

    T operator()() const { return get ? get() : T{}; }
    void write(const T& value) const
    {
        if (set)
            set(value);
    }

    // A binding over a variable that outlives it (tests, screenshots, standalone use).
    static ZoomBinding over(T* storage)
    {
        return {[storage] { return *storage; }, [storage](const T& v) { *storage = v; }};
    }
};

} // namespace orvel
