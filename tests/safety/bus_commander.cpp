// A bus client that commands one motor and one servo through torbank, says "commanded" and
// stays on the bus until it is killed.
#include <vantel/gateway_port.hpp>
#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/spinner.hpp>

#include <bson/bson.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

vantel::bson port_command(int port, const char* key, int32_t value) {
    bson_t* doc = bson_new();
    BSON_APPEND_INT32(doc, "port", port);
    if (std::string(key) == "enabled")
        BSON_APPEND_BOOL(doc, key, value != 0);
    else
        BSON_APPEND_INT32(doc, key, value);
    return vantel::bson(doc, true);
}

} // namespace

int main(int argc, char** argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : 0;
    std::shared_ptr<vantel::node> node = vantel::node::create_node("bus_commander");
    if (!node->start("127.0.0.1", vantel::gateway_port().unwrap())) return 1;
    auto motors = node->advertise("robot/set_motor_state");
    auto servos = node->advertise("robot/set_servo_state");
    while (motors->subscriber_count() == 0 || servos->subscriber_count() == 0) {
        (void)vantel::spinner::spin_once();
        usleep(1000);
    }
    (void)motors->publish(port_command(port, "power", 50));
    (void)servos->publish(port_command(port, "enabled", 1));
    for (int spins = 0; spins < 50; ++spins) {
        (void)vantel::spinner::spin_once();
        usleep(1000);
    }
    std::printf("commanded\n");
    std::fflush(stdout);
    for (;;) {
        (void)vantel::spinner::spin_once();
        usleep(5000);
    }
}
