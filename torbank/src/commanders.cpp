#include <torbank/commanders.hpp>

#include <coprocessor/register_accessors.hpp>

#include <vantel/subscriber.hpp>

#include <cstdio>
#include <string>

namespace {

// The "msg" sub-document as a document of its own, for the handlers.
vantel::bson message_of(const bson_t* packed) {
    bson_iter_t iter;
    if (!packed || !bson_iter_init_find(&iter, packed, "msg") || !BSON_ITER_HOLDS_DOCUMENT(&iter)) return {};
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&iter, &length, &data);
    return vantel::bson(bson_new_from_data(data, length), true);
}

void turn_off_motor(uint8_t port) {
    set_motor_pwm(port, 0);
    set_motor_direction(port, 0);
}

} // namespace

void commanders::handle(device kind, const vantel::bson& packed, void (*handler)(const vantel::bson&, void*)) {
    const vantel::bson message = message_of(packed.raw());
    if (!message.raw()) return;
    bson_iter_t meta, origin, port;
    const bool has_origin = bson_iter_init_find(&meta, packed.raw(), "meta") && BSON_ITER_HOLDS_DOCUMENT(&meta) &&
                            bson_iter_recurse(&meta, &origin) && bson_iter_find(&origin, "origin_id") &&
                            BSON_ITER_HOLDS_INT32(&origin);
    if (has_origin && bson_iter_init_find(&port, message.raw(), "port") && BSON_ITER_HOLDS_INT32(&port)) {
        const auto slot = static_cast<uint8_t>(bson_iter_int32(&port));
        if (slot < Ports) (kind == device::motor ? _motors : _servos)[slot] = static_cast<uint32_t>(bson_iter_int32(&origin));
    }
    handler(message, nullptr);
}

void commanders::node_gone(uint32_t node) {
    std::string stopped;
    for (uint8_t port = 0; port < Ports; ++port) {
        if (_motors[port] == node) {
            turn_off_motor(port);
            _motors[port].reset();
            stopped += " motor " + std::to_string(port);
        }
        if (_servos[port] == node) {
            set_servo_enabled(port, false);
            _servos[port].reset();
            stopped += " servo " + std::to_string(port);
        }
    }
    if (stopped.empty()) return;
    std::printf("Node %u left the bus; stopped what it commanded:%s\n", node, stopped.c_str());
    std::fflush(stdout);
}

std::shared_ptr<vantel::subscriber> subscribe_commanded(vantel::node& node, const char* topic, commanders& table,
                                                        commanders::device kind,
                                                        void (*handler)(const vantel::bson&, void*)) {
    std::shared_ptr<vantel::subscriber> subscription = node.subscribe(
        topic, [&table, kind, handler](const vantel::bson& packed, void*) { table.handle(kind, packed, handler); },
        nullptr);
    subscription->set_send_packed(true);
    return subscription;
}
