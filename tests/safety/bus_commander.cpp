// A bus client that commands one motor (forward, half power) and one servo (enabled) through torbank, says "commanded" and
// stays on the bus until it is killed. `bus_commander PORT [LEASE_MS]`: with a lease, both commands carry it and are never
// renewed.
#include <vantel/gateway_port.hpp>
#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/spinner.hpp>

#include <bson/bson.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// {"port": port, "power": 50, "direction": 2}: forward at half power.
vantel::bson motor_command(int port, int lease_ms) {
    bson_t* doc = bson_new();
    BSON_APPEND_INT32(doc, "port", port);
    BSON_APPEND_INT32(doc, "power", 50);
    BSON_APPEND_INT32(doc, "direction", 2);
    if (lease_ms > 0) BSON_APPEND_INT32(doc, "lease_ms", lease_ms);
    return vantel::bson(doc, true);
}

vantel::bson servo_command(int port, int lease_ms) {
    bson_t* doc = bson_new();
    BSON_APPEND_INT32(doc, "port", port);
    BSON_APPEND_BOOL(doc, "enabled", true);
    if (lease_ms > 0) BSON_APPEND_INT32(doc, "lease_ms", lease_ms);
    return vantel::bson(doc, true);
}

} // namespace

int main(int argc, char** argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : 0;
    const int lease_ms = argc > 2 ? std::atoi(argv[2]) : 0;
    std::shared_ptr<vantel::node> node = vantel::node::create_node("bus_commander");
    if (!node->start("127.0.0.1", vantel::gateway_port().unwrap())) return 1;
    auto motors = node->advertise("robot/set_motor_state");
    auto servos = node->advertise("robot/set_servo_state");
    while (motors->subscriber_count() == 0 || servos->subscriber_count() == 0) {
        (void)vantel::spinner::spin_once();
        usleep(1000);
    }
    (void)motors->publish(motor_command(port, lease_ms));
    (void)servos->publish(servo_command(port, lease_ms));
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
