#pragma once
// Outcome of every bus operation that can fail: a value, or a message and a code.

#include <cstdint>
#include <new>
#include <string>
#include <utility>

namespace vantel {

// Writes the result-assertion line to standard error and aborts.
[[noreturn]] void result_assertion_failure(uint32_t code, const std::string& message);

template <typename T>
class result {
public:
    // A success holding `value`.
    result(const T& value) : _success(true), _code(0) { new (&_ret) T(value); }
    result(T&& value) : _success(true), _code(0) { new (&_ret) T(std::move(value)); }
    // A failure; it holds no value. `code` is errno for failures of system calls.
    result(const std::string& message, uint32_t code) : _success(false), _message(message), _code(code) {}

    result(const result& other) : _success(other._success), _message(other._message), _code(other._code) {
        if (_success) new (&_ret) T(other.value_ref());
    }
    result(result&& other) noexcept
        : _success(other._success), _message(std::move(other._message)), _code(other._code) {
        if (_success) new (&_ret) T(std::move(other.value_ref()));
    }
    result& operator=(const result& other) {
        if (this != &other) {
            reset();
            _success = other._success;
            _message = other._message;
            _code = other._code;
            if (_success) new (&_ret) T(other.value_ref());
        }
        return *this;
    }
    result& operator=(result&& other) noexcept {
        if (this != &other) {
            reset();
            _success = other._success;
            _message = std::move(other._message);
            _code = other._code;
            if (_success) new (&_ret) T(std::move(other.value_ref()));
        }
        return *this;
    }
    ~result() { reset(); }

    bool success() const { return _success; }
    bool failure() const { return !_success; }
    explicit operator bool() const { return _success; }
    const std::string& message() const { return _message; }
    uint32_t code() const { return _code; }

    // The value; on a failure writes "RESULT ASSERTION ERROR (code): message" and aborts.
    const T& unwrap() const {
        if (!_success) result_assertion_failure(_code, _message);
        return value_ref();
    }
    const T& or_else(const T& fallback) const { return _success ? value_ref() : fallback; }
    result<bool> to_void_result() const {
        if (_success) return result<bool>(true);
        return result<bool>(_message, _code);
    }

private:
    T& value_ref() { return *std::launder(reinterpret_cast<T*>(&_ret)); }
    const T& value_ref() const { return *std::launder(reinterpret_cast<const T*>(&_ret)); }
    void reset() {
        if (_success) value_ref().~T();
        _success = false;
    }

    bool _success;
    std::string _message;
    uint32_t _code;
    alignas(T) unsigned char _ret[sizeof(T)];
};

using void_result = result<bool>;

} // namespace vantel
