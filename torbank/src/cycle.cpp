#include <torbank/cycle.hpp>
#include <torbank/leases.hpp>
#include <torbank/robot_state_bson.hpp>
#include <torbank/settings.hpp>

#include <coprocessor/pellar.hpp>

#include <vantel/spinner.hpp>

#include <algorithm>
#include <chrono>

state_cycle::state_cycle(std::shared_ptr<vantel::publisher> states, std::shared_ptr<vantel::publisher> settings,
                         std::function<void()> after_spin)
    : _states(std::move(states)), _settings(std::move(settings)), _after_spin(std::move(after_spin)),
      _image(Private::Pellar::instance()->getBufferSize(), 0), _record(make_robot_state()),
      _alarm(low_battery_alarm::clock::now()), _delay(robot_update_delay) {}

void state_cycle::run_once() {
    publish_settings();
    // A failed exchange was reported by the link; the record is decoded from the buffer as it is.
    (void)Private::Pellar::instance()->readToAltBuffer(_image.data(), static_cast<uint32_t>(_image.size()));
    const derived_velocity::clock::time_point read_at = derived_velocity::clock::now();
    decode_robot_state(_image.data(), _record);
    _velocities.update(_record, read_at);
    publish_state();
    check_battery();
    spin();
    pause();
}

// Commands are applied once the pass has delivered them all; leases are ended after them,
// so a renewal in the same pass keeps its motor going.
void state_cycle::spin() {
    (void)vantel::spinner::spin_once();
    if (_after_spin) _after_spin();
    torbank_leases().expire(leases::clock::now());
}

void state_cycle::publish_settings() {
    (void)_settings->publish(vantel::bson(settings_to_bson(low_volt_warn_thresh, _delay), true));
}

void state_cycle::publish_state() {
    _record.seq = ++_cycles;
    _record.update_count = Private::Pellar::instance()->getUpdateCount();
    torbank_leases().describe(_record, leases::clock::now());
    (void)_states->publish(vantel::bson(robot_state_to_bson(_record), true));
}

void state_cycle::check_battery() {
    if (_alarm.due(_record.battery_level, low_volt_warn_thresh, low_battery_alarm::clock::now()))
        low_battery_alarm::sound();
}

// The settings command may change the delay during spin_once; the pause uses the newest value.
// A command that arrives during the pause is applied at once; the states keep the delay's
// schedule. A lease that runs out during the pause is ended at its deadline.
void state_cycle::pause() {
    using clock = std::chrono::steady_clock;
    _delay = robot_update_delay;
    if (_delay == 0) return;
    const clock::time_point end = clock::now() + std::chrono::microseconds(cycle_pause(_delay));
    for (clock::time_point now = clock::now(); now < end; now = clock::now()) {
        const clock::time_point wake = std::min(end, torbank_leases().next_deadline());
        if (wake > now
            && vantel::spinner::wait_for_work(std::chrono::duration_cast<std::chrono::microseconds>(wake - now)))
            spin();
        torbank_leases().expire(clock::now());
    }
    _delay = robot_update_delay;
}
