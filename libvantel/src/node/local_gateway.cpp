#include <vantel/gateway_port.hpp>
#include <vantel/local_gateway.hpp>

namespace vantel {

namespace {

const char* const local_gateway_host = "127.0.0.1";

} // namespace

void_result join_local_gateway(node& n, const gateway_wait& wait) {
    const result<uint16_t> port = gateway_port();
    if (port.failure()) return port.to_void_result();
    if (!wait.waiting) return n.start(local_gateway_host, port.unwrap());
    return start_waiting(n, local_gateway_host, port.unwrap(), wait.waiting, wait.keep_trying);
}

} // namespace vantel
