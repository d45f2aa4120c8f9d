#pragma once
// In-process co-processor simulator: the physical model, the frame handler of both frame
// revisions and a SEQPACKET server that answers every connected link like the firmware.
//
// Typical test use:
//     sim::simulator s;
//     Private::Pellar::install(sim::device_of(s));   // in-process (sim/in_process_device.hpp)
//     // or s.start(dir + "/spi.sock") and a link over Private::open_seqpacket(...)
//     s.set_analog(2, 1000);
//     ... drive the link ...
//     EXPECT_TRUE(s.motor(0).done());
//
// Every member may be called from any thread; each call sees the motors moved up to the
// moment of the call (motion integrates over the steady clock).

#include "sim/model.hpp"
#include "sim/world.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class seqpacket_server;

struct frame_counts {
    uint64_t frames = 0;      // every frame answered, good or bad
    uint64_t bad_frames = 0;  // answered with an out-of-step reply
    unsigned connections = 0; // links connected now
};

class simulator {
public:
    simulator();
    // Stops the server (if running) and removes its socket file.
    ~simulator();
    simulator(const simulator&) = delete;
    simulator& operator=(const simulator&) = delete;

    // Listens on a Unix SEQPACKET socket at `path` and serves it on a thread of its own.
    // A stale socket file at `path` is replaced; a live one (another simulator) is not.
    // Throws std::runtime_error with the reason when it cannot listen or already runs.
    void start(const std::string& path);
    // Closes every connection, joins the thread, unlinks the socket file. Idempotent.
    void stop();
    bool running() const;
    std::string socket_path() const; // of the last successful start

    // One exchange without a socket: applies the frame's writes and returns the reply,
    // exactly what a connected link would receive.
    std::vector<uint8_t> exchange(const uint8_t* frame, std::size_t size);

    // Inputs. Out-of-range ports and lines are ignored.
    void set_digital(unsigned line, line_drive drive);
    void set_analog(unsigned port, uint16_t value); // reads back unchanged in both revisions up to 16383
    void set_accel(axes value);
    void set_gyro(axes value);
    void set_magneto(axes value);
    void set_battery_raw(uint16_t raw);
    void set_firmware_version(uint16_t version);
    // Turns a motor's shaft by hand: sets its position counter (ticks).
    void set_motor_position(unsigned port, double ticks);

    // Outputs. Out-of-range ports answer a default-constructed state.
    motor_state motor(unsigned port);
    servo_state servo(unsigned port);
    uint16_t digital_inputs();
    uint16_t digital_outputs();
    uint16_t digital_directions();
    uint16_t digital_pullups();
    uint8_t analog_pullups();
    bool led();
    // A copy of the whole model, motors moved up to now.
    physical_model snapshot();
    frame_counts counts() const;

    // A world, once loaded, drives the wheel motors and the inputs its sensors are bound to,
    // in fixed steps of simulated time that follow the steady clock.
    void load_world(world_config config);
    bool has_world() const;
    // The world's state now; nothing without a world.
    std::optional<world_reading> world_state();
    std::optional<world_config> world_description() const;
    // Puts the robot at `p` at rest. The reason when it cannot: no world, or a wall there.
    std::optional<std::string> place(const pose& p);
    // The robot back at its start pose at rest; false without a world.
    bool reset_world();

private:
    void advance_locked();

    mutable std::mutex _mutex; // model and counters
    physical_model _model;
    std::chrono::steady_clock::time_point _last_advance;
    std::unique_ptr<world> _world;
    double _world_lag = 0; // simulated seconds not yet stepped
    uint64_t _frames = 0;
    uint64_t _bad_frames = 0;
    mutable std::mutex _server_mutex; // _server and _path
    std::unique_ptr<seqpacket_server> _server;
    std::string _path;
};

} // namespace sim
