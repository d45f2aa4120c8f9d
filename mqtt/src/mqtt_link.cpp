/*
 * Keeps one MQTT session alive on a thread of its own and feeds it from a bounded queue. publish()
 * queues a message from any thread and calls drain(), which hands messages to libmosquitto while
 * connected and below the limit of unacknowledged ones. Each acknowledgement calls drain() again.
 * The network thread runs session() repeatedly with growing pauses, and libmosquitto's callbacks
 * run inside its loop. _mutex guards the queue and the unacknowledged ids. start() has to come
 * before stop(), which ends the session with an "offline" status.
 */
#include "mqtt_link.hpp"

#include "log_line.hpp"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <chrono>

namespace vantel_mqtt {

namespace {

// QoS 1 messages handed to libmosquitto and not yet acknowledged; more wait in the outbox,
// where they count against its limit.
constexpr size_t max_unacked = 1000;
// Bounds how long an idle loop call can delay noticing that _running has turned false.
constexpr int loop_timeout_ms = 100;

} // namespace

mqtt_link::mqtt_link(const config& settings, const std::string& password, command_handler on_command)
    : _settings(settings), _on_command(std::move(on_command)), _queue(settings.queue_limit) {
    // The client id comes from the robot's name, and a broker drops the older of two clients with
    // the same id, so one robot can have one bridge per broker. The last argument reaches the
    // callbacks as `self`.
    _mosq = mosquitto_new(("vantel-mqtt-" + settings.robot).c_str(), true, this);
    if (_mosq == nullptr) return; // start() says so
    // Tells libmosquitto that publish calls come from threads other than the one running its loop.
    mosquitto_threaded_set(_mosq, true);
    // MQTT 5, for its subscription option "retain as published": a command published with
    // retain keeps the flag when the broker forwards it live, so it is refused then too.
    mosquitto_int_option(_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // States are small and frequent: each goes out at once rather than waiting for an ACK.
    mosquitto_int_option(_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    if (!settings.username.empty())
        mosquitto_username_pw_set(_mosq, settings.username.c_str(),
                                  settings.password_file.empty() ? nullptr : password.c_str());
    const std::string status = settings.mqtt_topic("status");
    // A will is part of the connection request, so it is set before connecting. It is retained, so
    // a client that subscribes later still learns the state; 7 is the length of "offline".
    mosquitto_will_set(_mosq, status.c_str(), 7, "offline", 1, true);
    mosquitto_connect_callback_set(_mosq, on_connect);
    mosquitto_disconnect_callback_set(_mosq, on_disconnect);
    mosquitto_publish_callback_set(_mosq, on_publish);
    mosquitto_message_callback_set(_mosq, on_message);
}

mqtt_link::~mqtt_link() {
    stop();
    if (_mosq != nullptr) mosquitto_destroy(_mosq);
}

vantel::void_result mqtt_link::start() {
    if (_mosq == nullptr) return vantel::void_result("cannot make an MQTT client", 0);
    if (!_settings.ca_file.empty()) {
        const char* cert = _settings.cert_file.empty() ? nullptr : _settings.cert_file.c_str();
        const char* key = _settings.key_file.empty() ? nullptr : _settings.key_file.c_str();
        // Done here and not in the constructor because a failure can be returned from here.
        // Success of start() means the thread is running, not that the broker was reached.
        const int rc = mosquitto_tls_set(_mosq, _settings.ca_file.c_str(), nullptr, cert, key, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return vantel::void_result(std::string("TLS settings: ") + mosquitto_strerror(rc), 0);
    }
    _running = true;
    _thread = std::thread([this] { run(); });
    return true;
}

void mqtt_link::stop() {
    // Makes a second call harmless: run() in the bridge stops the link, and the destructor calls
    // this again.
    if (!_thread.joinable()) return;
    {
        // Changed under the mutex so that pause() cannot test _running, miss the notification and
        // then sleep for its full time.
        std::lock_guard<std::mutex> lock(_mutex);
        _running = false;
    }
    _wake.notify_all();
    _thread.join();
}

void mqtt_link::publish(message m) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _queue.push(std::move(m));
    }
    drain();
}

void mqtt_link::run() {
    double delay = _settings.reconnect_min_s;
    while (_running) {
        // With the defaults, failed attempts are followed by pauses of 1, 2, 4, 8, 16 and then 30
        // seconds. A session the broker accepted starts the series again at 1.
        if (session()) delay = _settings.reconnect_min_s;
        if (!_running) break;
        pause(delay);
        delay = std::min(delay * 2, _settings.reconnect_max_s);
    }
}

bool mqtt_link::session() {
    int rc = mosquitto_connect(_mosq, _settings.host.c_str(), _settings.port, _settings.keepalive_s);
    bool accepted = false;
    while (_running && rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_loop(_mosq, loop_timeout_ms, 1);
        // Remembers an accepted connection, because on_disconnect() may have cleared _connected by
        // the time the loop returns its error.
        accepted = accepted || _connected;
    }
    if (!_running && rc == MOSQ_ERR_SUCCESS) {
        say_goodbye();
        return accepted;
    }
    _connected = false;
    // One warning for each outage, however many attempts it takes. connected_now() clears the
    // flag.
    if (!_lost_logged) {
        log_line(vantel::log::level::warning,
                 std::string(accepted ? "lost the broker (" : "cannot reach the broker (") + mosquitto_strerror(rc)
                     + "); trying again");
        _lost_logged = true;
    }
    return accepted;
}

// An orderly stop says "offline" itself: the broker keeps the will for connections that die.
void mqtt_link::say_goodbye() {
    int mid = 0;
    const std::string status = _settings.mqtt_topic("status");
    if (mosquitto_publish(_mosq, &mid, status.c_str(), 7, "offline", 1, true) == MOSQ_ERR_SUCCESS) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Recorded so that on_publish() can remove it; its disappearance is how the loop below
            // learns of the acknowledgement. That loop gives up after about a second, so a silent
            // broker cannot hold up the exit.
            _unacked.insert(mid);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                if (!_unacked.count(mid)) break;
            }
            if (mosquitto_loop(_mosq, loop_timeout_ms, 1) != MOSQ_ERR_SUCCESS) break;
        }
    }
    // A proper disconnect makes the broker discard the will. The loop call after it gives the
    // packet a chance to leave.
    mosquitto_disconnect(_mosq);
    (void)mosquitto_loop(_mosq, loop_timeout_ms, 1);
    _connected = false;
}

void mqtt_link::pause(double seconds) {
    std::unique_lock<std::mutex> lock(_mutex);
    _wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !_running; });
}

void mqtt_link::on_connect(mosquitto*, void* self, int rc) {
    auto* link = static_cast<mqtt_link*>(self);
    if (rc != 0) {
        log_line(vantel::log::level::error,
                 std::string("the broker refused the connection: ") + mosquitto_connack_string(rc));
        // The reason has just been logged, so session() need not add its general warning.
        link->_lost_logged = true;
        return;
    }
    link->connected_now();
}

void mqtt_link::connected_now() {
    const std::string commands = _settings.mqtt_topic("cmd/#");
    const std::string status = _settings.mqtt_topic("status");
    // Subscribed on each connection, since the client asks for a clean session and the broker
    // keeps no subscriptions.
    mosquitto_subscribe_v5(_mosq, nullptr, commands.c_str(), 1, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
    int mid = 0;
    if (mosquitto_publish(_mosq, &mid, status.c_str(), 6, "online", 1, true) == MOSQ_ERR_SUCCESS) {
        std::lock_guard<std::mutex> lock(_mutex);
        _unacked.insert(mid);
    }
    log_line(vantel::log::level::notice,
             "connected to the broker at " + _settings.host + ":" + std::to_string(_settings.port));
    _lost_logged = false;
    // Set before drain(), which sends nothing while this is false.
    _connected = true;
    log_drops();
    drain();
}

void mqtt_link::on_disconnect(mosquitto*, void* self, int) { static_cast<mqtt_link*>(self)->_connected = false; }

void mqtt_link::on_publish(mosquitto*, void* self, int mid) {
    auto* link = static_cast<mqtt_link*>(self);
    {
        std::lock_guard<std::mutex> lock(link->_mutex);
        link->_unacked.erase(mid);
    }
    // The acknowledgement may have freed a place below max_unacked, so waiting messages get their
    // turn now.
    link->drain();
}

void mqtt_link::on_message(mosquitto*, void* self, const mosquitto_message* m) {
    const std::string topic = m->topic != nullptr ? m->topic : "";
    // An empty payload may come as a null pointer, for which the length is forced to 0. The
    // explicit length also keeps NUL bytes, which convert_command() then refuses.
    const std::string payload(static_cast<const char*>(m->payload), m->payload != nullptr ? m->payloadlen : 0);
    static_cast<mqtt_link*>(self)->_on_command(topic, payload, m->retain);
}

void mqtt_link::drain() {
    // Held across mosquitto_publish() so that an acknowledgement arriving at once waits in
    // on_publish() until the id has been inserted. Otherwise the erase would come first and the id
    // would occupy a place for good.
    std::lock_guard<std::mutex> lock(_mutex);
    while (_connected && _unacked.size() < max_unacked) {
        std::optional<message> m = _queue.pop();
        if (!m) break;
        int mid = 0;
        const int rc = mosquitto_publish(_mosq, &mid, m->topic.c_str(), static_cast<int>(m->payload.size()),
                                         m->payload.data(), m->qos, m->retain);
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST) {
            // Back to the front, so the message keeps its turn when the connection returns.
            _queue.push_front(std::move(*m));
            break;
        }
        // Other errors concern the message itself, so it is logged and given up; putting it back
        // would block those behind it.
        if (rc != MOSQ_ERR_SUCCESS) {
            log_line(vantel::log::level::error, "cannot publish on " + m->topic + ": " + mosquitto_strerror(rc));
            continue;
        }
        if (m->qos > 0) _unacked.insert(mid);
    }
}

void mqtt_link::log_drops() {
    outbox::drops drops;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Taking the counts under the lock and logging afterwards keeps publishers from waiting
        // for the log.
        drops = _queue.take_drops();
    }
    if (drops.droppable + drops.other > 0)
        log_line(vantel::log::level::warning,
                 "while the broker was away the queue was full: dropped " + std::to_string(drops.droppable)
                     + " droppable and " + std::to_string(drops.other) + " other documents");
}

} // namespace vantel_mqtt
