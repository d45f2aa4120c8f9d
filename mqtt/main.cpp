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

// Reads the settings and the password first, so a wrong command line, file or key ends the process
// with exit_settings (2) before libmosquitto or the bus is touched.
int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string config_path = "/etc/vantel-mqtt/vantel-mqtt.yaml";
    CLI::App app{"vantel-mqtt: publishes this robot's bus topics on an MQTT broker and takes the commands it allows"};
    app.add_option("-c,--config", config_path, "the settings file")->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Help arrives as an exception too and CLI11 derives it from ParseError, so it is caught
        // first and keeps its own exit status rather than becoming 2.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        (void)app.exit(e);
        return vantel_mqtt::exit_settings;
    }
    const vantel::result<vantel_mqtt::config> settings = vantel_mqtt::load_config(config_path);
    if (settings.failure()) {
        vantel_mqtt::log_line(vantel::log::level::error, settings.message());
        return vantel_mqtt::exit_settings;
    }
    std::string password;
    if (!settings.unwrap().password_file.empty()) {
        const vantel::result<std::string> read = vantel_mqtt::read_password(settings.unwrap().password_file);
        if (read.failure()) {
            vantel_mqtt::log_line(vantel::log::level::error, read.message());
            return vantel_mqtt::exit_settings;
        }
        password = read.unwrap();
    }
    mosquitto_lib_init();
    // Registered before run(), whose gateway wait and main loop both end through should_exit().
    vantel::register_signal_handlers();
    int status = 1;
    {
        // The inner scope destroys the bridge, and with it the mosquitto client, before
        // mosquitto_lib_cleanup(). The bridge keeps a reference to the settings, which therefore
        // have to outlive it.
        vantel_mqtt::bridge bridge(settings.unwrap(), password);
        status = bridge.run();
    }
    mosquitto_lib_cleanup();
    return status;
}
