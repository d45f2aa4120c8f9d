/*
 * Turns Node-API status codes into pending script exceptions, so that callers can chain calls and
 * simply return on the first false.
 */
#include "runtime_call.hpp"

namespace nodejs_vantel_node {

bool runtime_ok(napi_env env, napi_status status) {
    if (status == napi_ok) return true;
    // The error info is only valid until the next Node-API call.
    const napi_extended_error_info* info = nullptr;
    napi_get_last_error_info(env, &info);
    std::string message = info && info->error_message ? info->error_message : "Node-API call failed";
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    if (!pending) napi_throw_error(env, nullptr, message.c_str());
    return false;
}

bool utf8_text(napi_env env, napi_value value, std::string& text) {
    size_t length = 0;
    if (!runtime_ok(env, napi_get_value_string_utf8(env, value, nullptr, 0, &length))) return false;
    // The runtime also writes a closing NUL, so "abc" needs 4 bytes in the second call. The resize
    // below then cuts the text back to 3.
    text.assign(length + 1, '\0');
    if (!runtime_ok(env, napi_get_value_string_utf8(env, value, text.data(), text.size(), &length))) return false;
    text.resize(length);
    return true;
}

napi_value throw_type_error(napi_env env, const char* message) {
    napi_throw_type_error(env, nullptr, message);
    return nullptr;
}

} // namespace nodejs_vantel_node
