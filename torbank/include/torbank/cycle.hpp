#pragma once
// One cycle of the daemon: settings document, one reply image, decode, state document,
// low-battery alarm, bus delivery (the command handlers run there, and `after_spin` after
// each bus pass), pause.

#include <torbank/alarm.hpp>
#include <torbank/motor_velocity.hpp>
#include <torbank/robot_state.hpp>

#include <vantel/publisher.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class state_cycle {
public:
    // Sizes the reply buffer and the record, starts the alarm timer now and copies the delay.
    // Call after the link's first use (config_led); main thread only.
    state_cycle(std::shared_ptr<vantel::publisher> states, std::shared_ptr<vantel::publisher> settings,
                std::function<void()> after_spin);

    // Runs one whole cycle, including spin_once and the pause.
    void run_once();

private:
    void publish_settings();
    void publish_state();
    void check_battery();
    void pause();
    void spin();

    std::shared_ptr<vantel::publisher> _states;
    std::shared_ptr<vantel::publisher> _settings;
    std::function<void()> _after_spin;
    std::vector<unsigned char> _image;
    robot_state _record;
    derived_velocity _velocities;
    uint32_t _cycles = 0;
    low_battery_alarm _alarm;
    int32_t _delay;
};
