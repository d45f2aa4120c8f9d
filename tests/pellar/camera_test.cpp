// The camera device and its C functions.

#include "fake_drone.hpp"

#include <pellar/camera.h>
#include <pellar/drone.h>

#include "device_singleton.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace pellar_test;

namespace {

class camera_api : public testing::Test {
protected:
    void TearDown() override {
        Private::DeviceSingleton::setInputProvider(nullptr);
        ARDrone::instance()->setBackend(nullptr);
    }
    // Outlives the backend and the provider, which both report to it.
    fake_drone::record log;
};

TEST_F(camera_api, without_a_provider_there_is_no_camera) {
    EXPECT_EQ(camera_open_at_res(MED_RES), 0);
    EXPECT_EQ(camera_update(), 0);
    EXPECT_EQ(get_camera_width(), 0);
    EXPECT_EQ(get_camera_height(), 0);
    camera_close();
    EXPECT_EQ(Private::DeviceSingleton::instance()->inputProvider(), nullptr);
}

TEST_F(camera_api, frames_of_the_drones_camera_give_the_size) {
    log.frameWidth = 640;
    log.frameHeight = 360;
    ARDrone::instance()->setBackend(std::make_unique<fake_drone>(&log));
    ASSERT_EQ(drone_camera_open(1), 1);
    Camera::Device* first = Private::DeviceSingleton::instance();
    EXPECT_EQ(camera_update(), 1);
    EXPECT_EQ(get_camera_width(), 640);
    EXPECT_EQ(get_camera_height(), 360);
    camera_close();
    EXPECT_EQ(camera_update(), 0);
    EXPECT_EQ(log.taken(), (std::vector<std::string>{"startVideo 1", "stopVideo"}));
    // The C open reopens the current provider's device at camera 0.
    EXPECT_EQ(camera_open(), 1);
    EXPECT_EQ(Private::DeviceSingleton::instance(), first);
    EXPECT_EQ(log.taken(), (std::vector<std::string>{"startVideo 0"}));
}

// One thread replaces the camera (the drone's open makes a fresh device) while others read
// frames: each sees a whole device, either closed or the drone's.
TEST_F(camera_api, threads_reading_frames_while_another_reopens_the_camera_see_whole_devices) {
    log.frameWidth = 640;
    log.frameHeight = 360;
    ARDrone::instance()->setBackend(std::make_unique<fake_drone>(&log));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!done) {
                const int updated = camera_update();
                const int width = get_camera_width();
                if ((updated != 0 && updated != 1) || (width != 0 && width != 640)) ++torn;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(drone_camera_open(i % 2), 1);
        if (i % 3 == 0) camera_close();
    }
    done = true;
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
