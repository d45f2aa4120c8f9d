/*
 * Carries documents both ways between the bus and the broker. Outbound, a subscription callback
 * stores the newest document in its forwarder, and send() turns it into JSON for the link, either
 * at once or later from send_due() when the rate allows. Inbound, on_command() checks and converts
 * a payload on the network thread, queues it in the locked inbox and wakes the loop in run(),
 * where publish_commands() puts it on the bus. Refused commands are answered on cmd_error.
 * Subscriptions and command publishers are set up before the link starts, so a command finds its
 * publisher waiting.
 */
#include "bridge.hpp"

#include "command_conversion.hpp"
#include "log_line.hpp"

#include <json/document_json.hpp>
#include <torbank/state_keys.hpp>

#include <vantel/local_gateway.hpp>
#include <vantel/spinner.hpp>

#include <cerrno>

namespace vantel_mqtt {

namespace {

// A packed bus document's "msg" and "meta.droppable".
bool unpack(const vantel::bson& packet, vantel::bson& msg, bool& droppable) {
    // Returns false for a null packet and for one whose "msg" is missing or not a document. A
    // missing or non-boolean "droppable" is no failure: it stays false, so the document later goes
    // out with QoS 1.
    bson_iter_t iter;
    droppable = false;
    if (packet.raw() == nullptr) return false;
    if (bson_iter_init_find(&iter, packet.raw(), "meta") && BSON_ITER_HOLDS_DOCUMENT(&iter)) {
        bson_iter_t child;
        if (bson_iter_recurse(&iter, &child) && bson_iter_find(&child, "droppable") && BSON_ITER_HOLDS_BOOL(&child))
            droppable = bson_iter_bool(&child);
    }
    if (!bson_iter_init_find(&iter, packet.raw(), "msg") || !BSON_ITER_HOLDS_DOCUMENT(&iter)) return false;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&iter, &length, &data);
    // bson_new_from_data copies the bytes, so the message can stay pending after the packet it
    // came from is gone.
    bson_t* doc = bson_new_from_data(data, length);
    if (doc == nullptr) return false;
    msg = vantel::bson(doc, true);
    return true;
}

// A motor or servo command from the broker runs only as long as its lease: an operator who
// vanishes stops sending, and the motor stops. A command may name its own lease.
vantel::bson leased(const vantel::bson& command, int32_t lease_ms) {
    // A lease named by the sender wins, and the command passes unchanged. Otherwise the configured
    // one, 1000 ms by default, is appended to a copy, because the original is const.
    if (bson_has_field(command.raw(), torbank_keys::command::LeaseMs)) return command;
    bson_t* copy = bson_copy(command.raw());
    bson_append_int32(copy, torbank_keys::command::LeaseMs, -1, lease_ms);
    return vantel::bson(copy, true);
}

} // namespace

// The link and the refusals get callbacks that capture this before the later members exist. That
// works because the link's network thread starts in run(), not here.
bridge::bridge(const config& settings, const std::string& password)
    : _settings(settings), _cmd_prefix(settings.mqtt_topic("cmd/")), _node(vantel::node::create_node("vantel-mqtt")),
      _link(settings, password,
            [this](const std::string& topic, const std::string& payload, bool retained) {
                on_command(topic, payload, retained);
            }),
      _refusals(
          [this](const std::string& bus_topic, const std::string& error) { refuse(_cmd_prefix + bus_topic, error); }) {}

int bridge::run() {
    subscribe_all();
    // One publisher for each allowed command topic. allowed_bus_topic() lets no other topic into
    // the inbox, so the at() in publish_commands() finds its key.
    for (const std::string& topic : _settings.commands) _command_publishers[topic] = _node->advertise(topic);
    _refusals.attach(*_node, _settings.commands);
    vantel::gateway_wait wait;
    wait.waiting = [](const vantel::void_result&) {
        log_line(vantel::log::level::warning, "waiting for the vantel gateway");
    };
    // Without this a signal could not end the wait for a gateway that never comes.
    wait.keep_trying = [] { return !vantel::should_exit(); };
    const vantel::void_result joined = vantel::join_local_gateway(*_node, wait);
    if (joined.failure()) {
        // Only a bad port ends the wait before a signal does.
        if (joined.code() == EINVAL) log_line(vantel::log::level::error, joined.message());
        return 1;
    }
    _node->set_gateway_callback([](vantel::gateway_event event) {
        if (event == vantel::gateway_event::lost)
            log_line(vantel::log::level::warning, "the gateway went away; waiting for it");
        else
            log_line(vantel::log::level::notice, "rejoined the gateway");
    });
    // Started after the gateway is joined, so commands are not accepted from the broker while
    // there is no bus to put them on. An error here concerns the settings, not an unreachable
    // broker, which the link retries by itself.
    const vantel::void_result linked = _link.start();
    if (linked.failure()) {
        log_line(vantel::log::level::error, linked.message());
        (void)_node->stop();
        return exit_settings;
    }
    log_line(vantel::log::level::info,
             "robot " + _settings.robot + ": " + std::to_string(_forwarders.size()) + " topics to " + _settings.host
                 + ":" + std::to_string(_settings.port) + " under " + _settings.mqtt_topic("") + ", commands on "
                 + std::to_string(_settings.commands.size()) + " topics");
    while (!vantel::should_exit()) {
        (void)vantel::spinner::spin_once();
        publish_commands();
        const clock::time_point now = clock::now();
        // With nothing pending this is time_point::max(), and the one-second cap below turns it
        // into an ordinary wait. A document due in 40 ms shortens the wait to 40 ms. Since
        // send_due() has already sent what was due, the difference is not negative.
        const clock::time_point next = send_due(now);
        const auto wait = std::min<clock::duration>(next - now, std::chrono::seconds(1));
        (void)vantel::spinner::wait_for_work(std::chrono::duration_cast<std::chrono::microseconds>(wait));
    }
    // The link goes first, so its thread delivers no more commands while the node is stopping.
    _link.stop();
    _node->stop();
    return 0;
}

void bridge::subscribe_all() {
    for (const topic_mapping& mapping : _settings.topics) {
        auto f = std::make_unique<forwarder>();
        f->mqtt_topic = _settings.mqtt_topic(mapping.bus_topic);
        // 10 Hz gives 1/10 s, an interval of 100 ms. A rate of 0 would divide by zero, so it
        // leaves the interval at 0, which on_bus_document() treats as always due.
        if (mapping.max_rate_hz > 0)
            f->interval =
                std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1 / mapping.max_rate_hz));
        // The callback keeps this reference. It stays valid when _forwarders grows, because the
        // vector moves the unique_ptr and not the forwarder it points to.
        forwarder& ref = *f;
        f->subscription = _node->subscribe(
            mapping.bus_topic, [this, &ref](const vantel::bson& packet, void*) { on_bus_document(ref, packet); },
            nullptr);
        f->subscription->set_send_packed(true);
        _forwarders.push_back(std::move(f));
    }
}

void bridge::on_bus_document(forwarder& f, const vantel::bson& packet) {
    vantel::bson msg;
    bool droppable = false;
    if (!unpack(packet, msg, droppable)) return;
    // Replaces a document still waiting. At 10 Hz, with one sent at 0 ms, documents at 30 and 60
    // ms lead to a single message at about 100 ms, carrying the one from 60 ms.
    f.pending.emplace(msg, droppable);
    const clock::time_point now = clock::now();
    if (now - f.last_sent >= f.interval) send(f, now);
}

// Needs f.pending to be set; both callers make sure of it. Droppable documents go out with QoS 0,
// others with QoS 1.
void bridge::send(forwarder& f, clock::time_point now) {
    message m;
    m.topic = f.mqtt_topic;
    m.payload = vantel_json::to_json(f.pending->first.raw());
    m.droppable = f.pending->second;
    m.qos = m.droppable ? 0 : 1;
    f.pending.reset();
    // Keeps the schedule of the rate rather than drifting by each pass's lateness.
    f.last_sent = (f.interval.count() > 0 && now - f.last_sent < 2 * f.interval) ? f.last_sent + f.interval : now;
    _link.publish(std::move(m));
}

// Picks up documents that on_bus_document() held back for their rate. Without this pass, the last
// document of a burst would stay unsent until another arrived on its topic.
bridge::clock::time_point bridge::send_due(clock::time_point now) {
    clock::time_point next = clock::time_point::max();
    for (auto& f : _forwarders) {
        if (!f->pending) continue;
        const clock::time_point due = f->last_sent + f->interval;
        if (due <= now)
            send(*f, now);
        else
            next = std::min(next, due);
    }
    return next;
}

void bridge::on_command(const std::string& topic, const std::string& payload, bool retained) {
    // A retained command would be applied again at every reconnection, however old it is. The
    // subscription keeps the retain flag as published, so a retained command is known as such
    // also when it arrives live.
    if (retained) return refuse(topic, "a retained command is not applied; publish commands without retain");
    // The checks run in order: retain flag, allowed topic, then conversion. The payload of a topic
    // that is not allowed is therefore never parsed.
    const vantel::result<std::string> named = allowed_bus_topic(topic, _cmd_prefix, _settings.commands);
    if (named.failure()) return refuse(topic, named.message());
    const std::string& bus_topic = named.unwrap();
    const vantel::result<vantel::bson> converted = convert_command(bus_topic, payload);
    if (converted.failure()) return refuse(topic, converted.message());
    vantel::bson document = converted.unwrap();
    if (bus_topic == torbank_keys::topic::SetMotorState || bus_topic == torbank_keys::topic::SetServoState)
        document = leased(document, _settings.command_lease_ms);
    {
        // The lock covers just the push, and notify() follows it, so the loop finds the command in
        // the inbox when it wakes.
        std::lock_guard<std::mutex> lock(_inbox_mutex);
        _inbox.emplace_back(bus_topic, document);
    }
    vantel::spinner::notify();
}

// Takes the full MQTT topic, not the bus topic, so the sender sees the name it published on. The
// constructor's refusal callback adds _cmd_prefix for the same reason.
void bridge::refuse(const std::string& topic, const std::string& error) {
    bson_t doc = BSON_INITIALIZER;
    bson_append_utf8(&doc, "topic", -1, topic.data(), static_cast<int>(topic.size()));
    bson_append_utf8(&doc, "error", -1, error.data(), static_cast<int>(error.size()));
    message m;
    m.topic = _settings.mqtt_topic("cmd_error");
    m.payload = vantel_json::to_json(&doc);
    m.qos = 1;
    bson_destroy(&doc);
    _link.publish(std::move(m));
}

void bridge::publish_commands() {
    std::deque<std::pair<std::string, vantel::bson>> commands;
    {
        std::lock_guard<std::mutex> lock(_inbox_mutex);
        // Swapping empties the inbox in one short lock, and the network thread can queue further
        // commands while these are published. Arrival order is kept. A command that fails to
        // publish is logged and not retried.
        commands.swap(_inbox);
    }
    for (auto& [topic, doc] : commands) {
        const vantel::void_result sent = _refusals.publish(*_command_publishers.at(topic), doc);
        if (sent.failure())
            log_line(vantel::log::level::error, "cannot publish the command on " + topic + ": " + sent.message());
    }
}

} // namespace vantel_mqtt
