#pragma once
// Small helpers around Node-API status codes, shared by the binding's sources.

#include <node_api.h>

#include <string>

namespace nodejs_vantel_node {

// True for napi_ok. Otherwise makes sure an exception is pending in the script (the runtime's
// own, or an Error with the runtime's message) and returns false.
bool runtime_ok(napi_env env, napi_status status);

// The UTF-8 text of a string value, embedded NUL bytes included.
bool utf8_text(napi_env env, napi_value value, std::string& text);

// Throws TypeError with `message` and returns null, for use as a method's result.
napi_value throw_type_error(napi_env env, const char* message);

} // namespace nodejs_vantel_node
