// The drone functions and the emergency stop, over a recording drone backend.

#include "fake_drone.hpp"

#include <pellar/button.hpp>
#include <pellar/drone.h>

#include "ardrone_emergency_stop.hpp"
#include "drone_address.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace pellar_test;
using Strings = std::vector<std::string>;

namespace {

// Runs the C drone functions against a fake_drone installed in the shared ARDrone instance, then
// compares the calls it logged with the expected text. The fixture owns the log and the backend
// holds a plain pointer to it, so TearDown removes the backend while the log still exists.
// TearDown also releases the Side button, because a press left over could trigger an emergency
// stop in a later test. The last two tests end their process on purpose and so run as death tests.
class drone_api : public testing::Test {
protected:
    void SetUp() override { ARDrone::instance()->setBackend(std::make_unique<fake_drone>(&log)); }
    void TearDown() override {
        ARDrone::instance()->setBackend(nullptr);
        Button::Side->setPressed(false);
    }
    fake_drone::record log;
};

// A plain TEST, so no backend is installed. The fixture's TearDown removes its own, which keeps
// this result independent of test order.
TEST(drone_default, has_no_drone_and_takes_no_settings) {
    EXPECT_EQ(drone_connect(), 0);
    EXPECT_EQ(get_drone_version(), -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_drone_ssid(""), 0);
    EXPECT_EQ(drone_pair(), 0);
    EXPECT_EQ(set_drone_mac_address("00:11:22:33:44:55"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(drone_camera_open(0), 0);
    EXPECT_EQ(get_drone_battery(), 0);
}

TEST_F(drone_api, connect_asks_for_the_drones_address_with_a_3_second_limit) {
    EXPECT_EQ(drone_connect(), 1);
    drone_disconnect();
    // std::to_string prints a double with six decimals, so the 3 second limit appears as 3.000000.
    EXPECT_EQ(log.taken(), (Strings{"connect " + std::string(Private::DroneAddress) + " 3.000000", "disconnect"}));
}

TEST_F(drone_api, only_versions_1_and_2_are_reported) {
    const struct { int reported, result; } cases[] = {{1, 1}, {2, 2}, {3, -1}, {0, -1}, {-1, -1}};
    for (const auto& c : cases) {
        log.version = c.reported;
        EXPECT_EQ(get_drone_version(), c.result) << c.reported;
    }
}

TEST_F(drone_api, flight_commands_pass_through_in_order) {
    drone_calibrate();
    drone_takeoff();
    // These fractions are exact in binary, so the logged text has no rounding noise.
    drone_move(0.5f, -0.25f, 1.0f, 2.0f);
    drone_hover();
    drone_clear_position();
    drone_land();
    EXPECT_EQ(log.taken(),
              (Strings{"flatTrim", "takeoff", "move 0.500000 -0.250000 1.000000 2.000000", "hover", "clearPosition",
                       "land"}));
}

TEST_F(drone_api, each_getter_reads_its_own_navigation_field) {
    // The initializer fills the fields by position. All values differ, so a getter that reads a
    // neighbouring field fails.
    log.navigation = {87, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f};
    EXPECT_EQ(get_drone_battery(), 87);
    const struct {
        float (*get)();
        float value;
    } cases[] = {{get_drone_pitch, 1.5f},      {get_drone_roll, 2.5f},       {get_drone_yaw, 3.5f},
                 {get_drone_altitude, 4.5f},   {get_drone_x_velocity, 5.5f}, {get_drone_y_velocity, 6.5f},
                 {get_drone_z_velocity, 7.5f}, {get_drone_x, 8.5f},          {get_drone_y, 9.5f},
                 {get_drone_z, 10.5f}};
    for (const auto& c : cases) EXPECT_EQ(c.get(), c.value);
}

TEST_F(drone_api, network_settings_need_a_drone_that_takes_them) {
    log.state = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_drone_ssid(""), 0);
    EXPECT_EQ(set_drone_ssid("net"), 0);
    EXPECT_EQ(drone_pair(), 0);
    EXPECT_EQ(set_drone_mac_address("aa"), 0);
    // With state 0 even the empty name prints nothing: the drone's state decides before the name's
    // length is reported.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(log.taken().empty());

    log.state = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_drone_ssid(""), 0);
    // Once the drone takes settings, an empty name is refused with a message and never reaches the
    // backend, as the log below confirms.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SSID must be at least one character long!\n");
    EXPECT_EQ(set_drone_ssid("net"), 1);
    EXPECT_EQ(drone_pair(), 1);
    EXPECT_EQ(set_drone_mac_address("aa"), 1);
    EXPECT_EQ(log.taken(), (Strings{"setSsid net", "pair", "setOwnerAddress aa"}));
}

TEST_F(drone_api, each_camera_open_starts_over_on_a_new_provider) {
    // Camera 5 arrives at the backend as camera 1.
    EXPECT_EQ(drone_camera_open(5), 1);
    EXPECT_EQ(drone_camera_open(0), 1);
    // The second open deleted the first provider, which stopped its video.
    EXPECT_EQ(log.taken(), (Strings{"startVideo 1", "stopVideo", "startVideo 0"}));
    log.videoAvailable = false;
    EXPECT_EQ(drone_camera_open(1), 0);
}

TEST_F(drone_api, emergency_stop_flag_reads_back) {
    EXPECT_EQ(get_drone_emergency_stop_enabled(), 0);
    set_drone_emergency_stop_enabled(0);
    EXPECT_EQ(get_drone_emergency_stop_enabled(), 0);
    // Side is up here, so enabling the stop does not end the test process. The 3 reads back as 1.
    set_drone_emergency_stop_enabled(3);
    EXPECT_EQ(get_drone_emergency_stop_enabled(), 1);
    set_drone_emergency_stop_enabled(0);
    EXPECT_EQ(get_drone_emergency_stop_enabled(), 0);
}

TEST_F(drone_api, a_disabled_emergency_stop_ignores_the_side_button_and_stops_when_asked) {
    Private::ARDroneEmergencyStop guard(ARDrone::instance());
    guard.start();
    Button::Side->setPressed(true);
    // Gives the guard's thread time to look at the pressed button while disabled. If it ignored
    // the flag, the log would hold a disconnect.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    const auto start = std::chrono::steady_clock::now();
    guard.stop();
    guard.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(log.taken().empty()) << "the drone was not disconnected";
}

using drone_emergency_stop_death = drone_api;

TEST_F(drone_emergency_stop_death, enabled_and_side_pressed_disconnects_and_exits_with_0) {
    // The threadsafe style starts the test program again for the child instead of carrying on from
    // a plain fork, which matters where threads may already be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's log is lost to the parent when the child exits. The disconnect is therefore
    // announced on the error stream, which EXPECT_EXIT can match.
    log.announceDisconnect = true;
    EXPECT_EXIT(
        {
            Private::ARDroneEmergencyStop guard(ARDrone::instance());
            guard.start();
            guard.setEnabled(true);
            Button::Side->setPressed(true);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            std::fprintf(stderr, "still running\n");
            std::exit(1);
        },
        testing::ExitedWithCode(0), "fake drone disconnected");
}

TEST_F(drone_emergency_stop_death, the_drones_own_stop_ends_the_program_once_enabled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    log.announceDisconnect = true;
    // Here the button is already down when the stop is enabled, the reverse of the test above, and
    // no guard is created by hand. Exit code 1 after three seconds means the stop did not fire.
    EXPECT_EXIT(
        {
            Button::Side->setPressed(true);
            set_drone_emergency_stop_enabled(1);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            std::exit(1);
        },
        testing::ExitedWithCode(0), "fake drone disconnected");
}

} // namespace
