/*
 * Measures the simulated world twice: first by stepping it in this thread as fast as it goes, then
 * by watching a separate simulator process run the same maze file in real time. The first figure
 * is kept even when the second cannot be taken.
 */
#include "world_bench.hpp"

#include <support/process.hpp>

#include "sim/world.hpp"
#include "sim/world_file.hpp"

#include <chrono>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

using namespace std::chrono_literals;

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The robot drives in arcs, turning about whenever its bumpers or front ranger say a wall
// is near, so the steps include collisions and every sensor's ray.
double cpu_per_simulated_second(const sim::world_config& config, int seconds) {
    sim::world w(config);
    sim::physical_model m;
    for (auto* motor : {&m.motors[0], &m.motors[1]}) motor->mode = 1;
    const long steps = static_cast<long>(seconds / config.step);
    const double start = thread_cpu_seconds();
    for (long i = 0; i < steps; ++i) {
        // Judges by the readings left from the previous step, as w.step() runs later in the loop.
        // Opposite goals then turn the robot, while 700 against 640 bends its path.
        const bool near = m.analog[0] > 900 || m.line_drives[8] == sim::line_drive::low;
        m.motors[0].goal_velocity = near ? -400 : 700;
        m.motors[1].goal_velocity = near ? 400 : 640;
        w.step(m);
        m.advance(config.step);
    }
    // CPU seconds per simulated second, in microseconds: 0.5 s spent on 20 simulated seconds gives
    // 25000.
    return (thread_cpu_seconds() - start) / seconds * 1e6;
}

} // namespace

world_result measure_world(const std::string& pellar_sim, const std::string& maze, bool quick) {
    world_result r;
    const sim::world_config config = sim::load_world_file(maze);
    r.cpu_us_per_simulated_s = cpu_per_simulated_second(config, quick ? 20 : 600);

    const std::string socket = "/tmp/pellar-bench-world-" + std::to_string(::getpid()) + ".sock";
    pellar_test::child_process sim({pellar_sim, "--socket", socket, "--world", maze}, pellar_test::passing_stderr());
    if (!sim.wait_for_line("pellar-sim listening", 5s)) return r;
    std::this_thread::sleep_for(1s); // joined the bus, publishing
    const double window = quick ? 2 : 10;
    // The baseline comes after start-up, so loading the maze is not charged to the window; 0.3 s
    // of CPU in 10 s is 3 % of one core.
    const double cpu0 = pellar_test::cpu_seconds(sim.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    r.sim_process_cpu_percent = (pellar_test::cpu_seconds(sim.pid()) - cpu0) / window * 100;
    return r;
}

} // namespace bench
