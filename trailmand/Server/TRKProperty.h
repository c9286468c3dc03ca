#pragma once

// Properties that many threads read and write: one read or one write is indivisible, a sequence
// of them is not (callers that need one take the owner's lock).

#include <mutex>
#include <utility>

namespace trailmand {

template <class T>
class TRKProperty {
public:
    TRKProperty() = default;
    explicit TRKProperty(T v) : v_(std::move(v)) {}
    TRKProperty(const TRKProperty&) = delete;
    TRKProperty& operator=(const TRKProperty&) = delete;

    T get() const {
        std::lock_guard l(m_);
        return v_;
    }
    void set(T v) {
        std::lock_guard l(m_);
        v_ = std::move(v);
    }
    // Sets and returns the value it replaced.
    T exchange(T v) {
        std::lock_guard l(m_);
        std::swap(v_, v);
        return v;
    }
    // Applies f to the value in place, indivisibly; f must not call back into the owner.
    template <class F>
    auto with(F&& f) {
        std::lock_guard l(m_);
        return f(v_);
    }

private:
    mutable std::mutex m_;
    T v_{};
};

}  // namespace trailmand
