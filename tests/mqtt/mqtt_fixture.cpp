/*
 * Runs a password-protected mosquitto and vantel-mqtt bridges as child processes, with an
 * in-process MQTT client to watch them. The broker's constructor writes passwords, ACL,
 * configuration and, for TLS, certificates before start() launches mosquitto on them. A watcher's
 * callbacks run on libmosquitto's network thread and fill the state that the test thread waits for
 * under one mutex. A robot keeps its bridge's settings in its own bus directory, so start_bridge()
 * can launch the bridge again from the same file.
 */
#include "mqtt_fixture.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <fstream>

namespace mqtt_test {

using pellar_test::child_process;

namespace {

// ASSERT_TRUE leaves this helper only: after a failed command the failure is recorded and the
// caller goes on to its next step.
void run_or_fail(const std::vector<std::string>& argv) {
    child_process p(argv);
    const auto status = p.wait_exit(Wait);
    ASSERT_TRUE(status.has_value() && *status == 0) << argv[0] << ": " << p.stderr_text();
}

} // namespace

void make_certificates(const pellar_test::temp_dir& dir, const std::string& ca_name) {
    const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto with_key = [&](std::vector<std::string> argv) {
        // Index 2 is just past program and subcommand: {OPENSSL, "req", "-x509", ...} becomes
        // {OPENSSL, "req", "-newkey", "ec", ..., "-x509", ...}.
        argv.insert(argv.begin() + 2, key.begin(), key.end());
        return argv;
    };
    run_or_fail(with_key({OPENSSL, "req", "-x509", "-keyout", dir.file(ca_name + ".key"), "-out",
                          dir.file(ca_name + ".crt"), "-days", "1", "-subj", "/CN=" + ca_name}));
    if (ca_name != "ca") return;
    run_or_fail(with_key(
        {OPENSSL, "req", "-keyout", dir.file("server.key"), "-out", dir.file("server.csr"), "-subj", "/CN=127.0.0.1"}));
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // signing command reads it.
    std::ofstream(dir.file("server.ext")) << "subjectAltName=IP:127.0.0.1\n";
    run_or_fail({OPENSSL, "x509", "-req", "-in", dir.file("server.csr"), "-CA", dir.file("ca.crt"), "-CAkey",
                 dir.file("ca.key"), "-CAcreateserial", "-out", dir.file("server.crt"), "-days", "1", "-extfile",
                 dir.file("server.ext")});
}

// Keeps a reference to dir, which must outlive the broker. The port is picked once, so a restart
// comes back on the same one. %u in the ACL is the client's user name: robot-a may write
// vantel/robot-a/# and read vantel/robot-a/cmd/#.
broker::broker(const pellar_test::temp_dir& dir, bool tls) : _dir(dir), _port(free_port()) {
    const std::string passwords = dir.file("passwords");
    // -c creates the file and would discard earlier entries, so only the first user is added with
    // it.
    run_or_fail({MOSQUITTO_PASSWD, "-c", "-b", passwords, "robot-a", password_of("robot-a")});
    for (const char* user : {"robot-b", "robot-1", "operator"})
        run_or_fail({MOSQUITTO_PASSWD, "-b", passwords, user, password_of(user)});
    // The ACL of the README's fleet example.
    std::ofstream(dir.file("acl")) << "user operator\n"
                                   << "topic read " << Prefix << "/#\n"
                                   << "topic write " << Prefix << "/+/cmd/#\n\n"
                                   << "pattern write " << Prefix << "/%u/#\n"
                                   << "pattern read " << Prefix << "/%u/cmd/#\n";
    // Started as root, mosquitto switches to the account named by `user`; under the test's own
    // account it can still write its persistence file in dir.
    const passwd* me = ::getpwuid(::getuid());
    if (tls) make_certificates(dir, "ca");
    std::ofstream(dir.file("mosquitto.conf"))
        << "listener " << _port << " 127.0.0.1\n"
        << (tls ? "cafile " + dir.file("ca.crt") + "\ncertfile " + dir.file("server.crt") + "\nkeyfile "
                    + dir.file("server.key") + "\n"
                : "")
        << "allow_anonymous false\n"
        << "password_file " << passwords << "\n"
        << "acl_file " << dir.file("acl") << "\n"
        << "persistence true\n"
        << "persistence_location " << dir.path() << "/\n"
        << "user " << (me ? me->pw_name : "root") << "\n"
        << "log_dest stderr\n";
    start();
}

void broker::start() {
    // The new process is launched before the assignment drops the old one, so call stop() first: a
    // broker still running would hold the port.
    _process =
        std::make_unique<child_process>(std::vector<std::string>{MOSQUITTO_BROKER, "-c", _dir.file("mosquitto.conf")});
    ASSERT_TRUE(pellar_test::wait_for_tcp_port(_port, Wait)) << _process->stderr_text();
}

void broker::stop() {
    _process->send_signal(SIGTERM);
    ASSERT_TRUE(_process->wait_exit(Wait).has_value());
}

watcher::watcher(uint16_t port, const std::string& user, const std::vector<std::string>& subscriptions, bool persistent)
    : _subscriptions(subscriptions) {
    // The broker finds a kept session by its client id, so a persistent watcher needs a fixed one.
    // With a null id libmosquitto makes up its own and accepts only a clean session.
    _mosq = mosquitto_new(persistent ? ("watcher-" + user).c_str() : nullptr, !persistent, this);
    mosquitto_username_pw_set(_mosq, user.c_str(), broker::password_of(user).c_str());
    mosquitto_reconnect_delay_set(_mosq, 1, 1, false);
    mosquitto_connect_callback_set(_mosq, [](mosquitto* m, void* self, int rc) {
        auto* w = static_cast<watcher*>(self);
        if (rc != 0) return;
        // Runs at every successful connection, so a clean session gets its subscriptions back
        // after a broker restart. _connected then means the requests were made, not that the
        // broker has acknowledged them.
        for (const std::string& s : w->_subscriptions) mosquitto_subscribe(m, nullptr, s.c_str(), 1);
        std::lock_guard<std::mutex> lock(w->_mutex);
        w->_connected = true;
        w->_changed.notify_all();
    });
    mosquitto_message_callback_set(_mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
        auto* w = static_cast<watcher*>(self);
        std::lock_guard<std::mutex> lock(w->_mutex);
        w->_messages.push_back({m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen), m->retain,
                                std::chrono::steady_clock::now()});
        w->_changed.notify_all();
    });
    EXPECT_EQ(mosquitto_connect(_mosq, "127.0.0.1", port, 5), MOSQ_ERR_SUCCESS);
    EXPECT_EQ(mosquitto_loop_start(_mosq), MOSQ_ERR_SUCCESS);
}

watcher::~watcher() {
    // Order matters: the disconnect lets the network thread finish, loop_stop() without force
    // joins it, and only then may the client that thread uses be destroyed.
    mosquitto_disconnect(_mosq);
    mosquitto_loop_stop(_mosq, false);
    mosquitto_destroy(_mosq);
}

bool watcher::publish(const std::string& topic, const std::string& payload, bool retain) {
    return mosquitto_publish(_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain)
        == MOSQ_ERR_SUCCESS;
}

std::vector<received> watcher::on_locked(const std::string& topic) const {
    std::vector<received> out;
    for (const received& r : _messages)
        if (r.topic == topic) out.push_back(r);
    return out;
}

std::vector<received> watcher::on(const std::string& topic) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return on_locked(topic);
}

// Looks at every message kept for the topic, including those received before the call. done runs
// with _mutex held, so it must not call on(), which locks the same non-recursive mutex.
bool watcher::wait_for(const std::string& topic, const std::function<bool(const std::vector<received>&)>& done,
                       milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return done(on_locked(topic)); });
}

bool watcher::wait_connected(milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [this] { return _connected; });
}

std::string write_bridge_config(const pellar_test::temp_dir& dir, const std::string& robot, uint16_t broker_port,
                                const std::string& extra) {
    std::ofstream(dir.file("password")) << broker::password_of(robot) << "\n";
    const std::string path = dir.file("vantel-mqtt.yaml");
    // extra comes right after the broker section: lines indented by two spaces add to it, and
    // unindented ones such as "topics:" begin a new top-level key.
    std::ofstream(path) << "robot: " << robot << "\n"
                        << "prefix: " << Prefix << "\n"
                        << "broker:\n"
                        << "  host: 127.0.0.1\n"
                        << "  port: " << broker_port << "\n"
                        << "  keepalive: 5\n"
                        << "  username: " << robot << "\n"
                        << "  password_file: " << dir.file("password") << "\n"
                        << "  reconnect_min: 1\n"
                        << "  reconnect_max: 2\n"
                        << extra;
    return path;
}

namespace {

pellar_test::robot_options on_port(uint16_t gateway_port) {
    pellar_test::robot_options options;
    options.port = gateway_port;
    return options;
}

} // namespace

robot::robot(const std::string& name, uint16_t gateway_port, uint16_t broker_port, const std::string& extra_config)
    : _name(name), _gateway_port(gateway_port), _bus(on_port(gateway_port)) {
    _config = write_bridge_config(_bus.dir(), name, broker_port,
                                  extra_config.empty()
                                      ? "topics:\n  - robot/robot_states\ncommands:\n  - robot/set_motor_state\n"
                                      : extra_config);
    start_bridge();
}

void robot::start_bridge() {
    // Drops the old process object first; the assignment below alone would construct the new
    // bridge while the old one still existed.
    _bridge.reset();
    child_process::options opts;
    opts.env = {_bus.port_env()};
    _bridge = std::make_unique<child_process>(
        std::vector<std::string>{pellar_test::build_path("mqtt/vantel-mqtt"), "--config", _config}, opts);
}

} // namespace mqtt_test
