// The broker link's start: settings libmosquitto refuses end it before any connection.

#include <mqtt_link.hpp>

#include <support/process.hpp>

#include <gtest/gtest.h>

#include <mosquitto.h>

namespace {

// Names a CA file in a fresh temporary directory where nothing was written, so start() must return
// a failure before the link connects.
TEST(mqtt_link, a_ca_file_that_cannot_be_read_fails_the_start_with_the_reason) {
    mosquitto_lib_init();
    pellar_test::temp_dir dir;
    vantel_mqtt::config settings;
    settings.robot = "r";
    settings.ca_file = dir.file("missing-ca.crt");
    {
        // This scope destroys the link before mosquitto_lib_cleanup(), which must come after the
        // last use of the library.
        vantel_mqtt::mqtt_link link(settings, "", [](const std::string&, const std::string&, bool) {});
        const vantel::void_result started = link.start();
        EXPECT_TRUE(started.failure());
        EXPECT_EQ(started.message().rfind("TLS settings: ", 0), 0u) << started.message();
        EXPECT_FALSE(link.connected());
    }
    mosquitto_lib_cleanup();
}

} // namespace
