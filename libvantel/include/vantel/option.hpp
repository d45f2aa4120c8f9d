/*
 * Keeps an optional value inside the object itself, without heap memory: aligned raw bytes, and a
 * flag that tells whether a T lives in them. Values are built by placement new and destroyed by
 * reset(), so flag and bytes must change together.
 */
#pragma once
// A value that may be absent.

#include <new>
#include <utility>

namespace vantel {

template <typename T>
class option {
public:
    option() : _present(false) {}
    option(const T& value) : _present(true) { new (&_value) T(value); }
    option(const option& other) : _present(other._present) {
        if (_present) new (&_value) T(other.get());
    }
    option& operator=(const option& other) {
        // Without this test, self-assignment would destroy the value before copying it.
        if (this != &other) {
            reset();
            if (other._present) {
                new (&_value) T(other.get());
                // Set only after the copy succeeded: if T's constructor throws, the option stays
                // empty.
                _present = true;
            }
        }
        return *this;
    }
    ~option() { reset(); }

    static option none() { return option(); }
    bool has_value() const { return _present; }
    explicit operator bool() const { return _present; }
    // Precondition: has_value().
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(&_value)); }
    T& get() { return *std::launder(reinterpret_cast<T*>(&_value)); }

private:
    void reset() {
        if (_present) get().~T();
        _present = false;
    }

    bool _present;
    alignas(T) unsigned char _value[sizeof(T)];
};

} // namespace vantel
