// vanteld: the bus gateway. Listens on the controller's bus port and relays between the
// nodes that join it; ends with status 0 on SIGINT.
#include <vantel/gateway_port.hpp>
#include <vantel/node.hpp>
#include <vantel/spinner.hpp>

#include <unistd.h>

#include <cstdio>

namespace {

// Every bus program joins at loopback: nothing off the machine may reach the bus.
const char* const gateway_host = "127.0.0.1";

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const vantel::result<uint16_t> port = vantel::gateway_port();
    if (port.failure()) {
        std::fprintf(stderr, "%s\n", port.message().c_str());
        return 1;
    }
    std::shared_ptr<vantel::node> master = vantel::node::create_node("master");
    if (master->gateway(gateway_host, port.unwrap()).failure()) {
        std::fprintf(stderr, "Cannot start the gateway service\n");
        return 1;
    }
    vantel::register_signal_handlers();
    while (!vantel::should_exit()) {
        (void)vantel::spinner::spin_once();
        usleep(master->sleep_time());
    }
    return 0;
}
