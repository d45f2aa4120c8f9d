// vantel-mqtt: one robot's bus on an MQTT broker. Settings come from a YAML file
// (vantel-mqtt.yaml beside this file documents every key), the password from a file of its own.

#include "src/bridge.hpp"
#include "src/config.hpp"
#include "src/log_line.hpp"

#include <vantel/spinner.hpp>

#include <CLI/CLI.hpp>
#include <mosquitto.h>

#include <csignal>
#include <cstdio>

namespace {

constexpr int exit_usage = 2;

} // namespace

// Returns 0 after a normal stop, 1 when run() cannot find the gateway port or join, and 2 for bad
// arguments or settings.
int main(int argc, char** argv) {
    // Line buffering sends each finished line out at once even when stdout is a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string config_path = "/etc/vantel-mqtt/vantel-mqtt.yaml";
    CLI::App app{"vantel-mqtt: publishes this robot's bus topics on an MQTT broker and takes the commands it allows"};
    app.add_option("-c,--config", config_path, "the settings file")->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Help is itself a ParseError in CLI11, so it is caught first; app.exit() prints it and
        // returns 0.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        (void)app.exit(e);
        return exit_usage;
    }
    vantel_mqtt::config settings;
    std::string password;
    try {
        settings = vantel_mqtt::load_config(config_path);
        if (!settings.password_file.empty()) password = vantel_mqtt::read_password(settings.password_file);
    } catch (const vantel_mqtt::config_error& e) {
        vantel_mqtt::log_line(vantel::log::level::error, e.what());
        return exit_usage;
    }
    mosquitto_lib_init();
    vantel::register_signal_handlers();
    int status = 1;
    try {
        // The bridge lives inside the try block, so its MQTT link is gone before
        // mosquitto_lib_cleanup(). The settings must outlive it because it keeps a reference to
        // them.
        vantel_mqtt::bridge bridge(settings, password);
        status = bridge.run();
    } catch (const vantel_mqtt::config_error& e) {
        vantel_mqtt::log_line(vantel::log::level::error, e.what());
        status = exit_usage;
    }
    mosquitto_lib_cleanup();
    return status;
}
