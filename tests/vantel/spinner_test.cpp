/*
 * Checks the order in which the spinner runs its spinetts, how it drops withdrawn ones, and what
 * ends a pass or a wait. Each probe appends its letter to a string owned by the test, so a run of
 * passes reads back as text such as ABAB. The spinner is one object per process, so empty slots
 * left by one test are still there in the next. The signal tests run in a child process, which
 * keeps handlers and the exit flag out of the other tests.
 */
#include "core/spinett.hpp"
#include "core/spinner_impl.hpp"

#include <vantel/spinner.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// A spinett that records its name in `log` on every update and then runs `extra`.
class probe : public vantel::spinett {
public:
    probe(std::string* log, char name) : _log(log), _name(name) {}
    vantel::void_result spin_update() override {
        *_log += _name;
        return extra ? extra() : vantel::void_result(true);
    }
    // Empty means the update succeeds. It runs after the letter is logged, so a failing update
    // still shows in the log.
    std::function<vantel::void_result()> extra;

private:
    // Not owned: declare the string before the probe so that it outlives it.
    std::string* _log;
    char _name;
};

// A failed ASSERT here leaves only this helper; the calling test goes on.
void spin(int passes) {
    for (int i = 0; i < passes; ++i) ASSERT_TRUE(vantel::spinner::spin_once());
}

// The first pass only takes the newcomers in and logs nothing, so 1 + 3 passes give three rounds
// of ABC.
TEST(spinner, spins_in_enrolment_order_from_the_pass_after_enrolment) {
    std::string log;
    probe a(&log, 'A'), b(&log, 'B'), c(&log, 'C');
    spin(1);
    EXPECT_EQ(log, "");
    spin(3);
    EXPECT_EQ(log, "ABCABCABC");
}

TEST(spinner, spinett_gone_before_the_next_pass_is_never_spun) {
    std::string log;
    { probe gone(&log, 'G'); }
    spin(2);
    EXPECT_EQ(log, "");
}

// Pass 1 activates A and B, pass 2 logs AB while A creates L, and pass 3 logs ABL.
TEST(spinner, spinett_made_during_a_pass_first_runs_in_the_next) {
    std::string log;
    std::unique_ptr<probe> late;
    probe a(&log, 'A'), b(&log, 'B');
    a.extra = [&] {
        if (!late) late = std::make_unique<probe>(&log, 'L');
        return vantel::void_result(true);
    };
    spin(2);
    EXPECT_EQ(log, "AB");
    spin(1);
    EXPECT_EQ(log, "ABABL");
}

TEST(spinner, withdrawal_during_a_pass_neither_skips_nor_repeats_and_frees_one_slot_per_pass) {
    std::string log;
    auto a = std::make_unique<probe>(&log, 'A');
    auto b = std::make_unique<probe>(&log, 'B');
    auto c = std::make_unique<probe>(&log, 'C');
    auto d = std::make_unique<probe>(&log, 'D');
    spin(1);
    // C removes one spinett behind it and one ahead of it.
    c->extra = [&] {
        // A has already run in this pass and D has not, so the log gains ABC: B and C keep their
        // turns and D never gets one.
        a.reset();
        d.reset();
        return vantel::void_result(true);
    };
    spin(1);
    EXPECT_EQ(log, "ABC");
    c->extra = nullptr;

    // Empty slots (also ones left by earlier tests in this process) go one per pass.
    auto& spinner = vantel::spinner_impl::ref();
    size_t slots = spinner.slot_count();
    ASSERT_GE(slots, 3u); // two slots emptied, at most one removed
    while (slots > 2) {
        spin(1);
        ASSERT_EQ(spinner.slot_count(), slots - 1);
        slots = spinner.slot_count();
    }
    // With no empty slot left, a further pass must leave the slots of B and C alone.
    spin(1);
    EXPECT_EQ(spinner.slot_count(), 2u);
    log.clear();
    spin(1);
    EXPECT_EQ(log, "BC");
}

TEST(spinner, spin_returns_the_first_failure_and_ends_that_pass) {
    std::string log;
    probe a(&log, 'A'), b(&log, 'B');
    int passes = 0;
    a.extra = [&] {
        // spin() waits for work between passes; this is the work.
        vantel::spinner::notify();
        // Counts A's updates, not passes: the activating pass logs nothing, two rounds give ABAB,
        // then A fails and B is not reached.
        return ++passes == 3 ? vantel::void_result("third pass", 7) : vantel::void_result(true);
    };
    vantel::void_result r = vantel::spinner::spin();
    EXPECT_EQ(r.message(), "third pass");
    EXPECT_EQ(r.code(), 7u);
    EXPECT_EQ(log, "ABABA");
}

TEST(spinner, wait_for_work_sleeps_until_notified_due_or_the_time_runs_out) {
    using clock = std::chrono::steady_clock;
    std::string log;
    {
        probe fresh(&log, 'F');
        EXPECT_TRUE(vantel::spinner::wait_for_work(std::chrono::seconds(5))) << "a spinett waits for its first pass";
        spin(1);
    }
    // A pass after the probe is gone, so that the timed wait below starts with nothing to do.
    spin(1);
    auto start = clock::now();
    EXPECT_FALSE(vantel::spinner::wait_for_work(std::chrono::milliseconds(30)));
    EXPECT_GE(clock::now() - start, std::chrono::milliseconds(30));

    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        vantel::spinner::notify();
    });
    EXPECT_TRUE(vantel::spinner::wait_for_work(std::chrono::seconds(5)));
    other.join();
    vantel::spinner::notify();
    vantel::spinner::notify(); // coalesced with the one before
    EXPECT_TRUE(vantel::spinner::wait_for_work(std::chrono::seconds(5)));
    // Two notifications leave a single wake-up, which the wait above used, so this one times out.
    EXPECT_FALSE(vantel::spinner::wait_for_work(std::chrono::milliseconds(10)));

    struct timed : vantel::spinett {
        clock::time_point at;
        vantel::void_result spin_update() override { return true; }
        clock::time_point due() const override { return at; }
    } timer;
    // Set before the passes, because the spinner picks up the due time during them.
    timer.at = clock::now() + std::chrono::milliseconds(40);
    spin(2); // active after one pass; the spinner learns of its time at the end of the next
    start = clock::now();
    EXPECT_TRUE(vantel::spinner::wait_for_work(std::chrono::seconds(5)));
    EXPECT_GE(clock::now(), timer.at);
    // Well under the 5 s limit, so a wait that ignored the due time and ran out would fail here.
    EXPECT_LT(clock::now() - start, std::chrono::seconds(4));
}

// Passing a null new action only queries the current one. An ignored signal counts as having no
// handler.
bool handler_installed(int sig) {
    struct sigaction now;
    sigaction(sig, nullptr, &now);
    return now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
}

TEST(spinner, sigint_wakes_a_wait_for_work) {
    EXPECT_EXIT(
        {
            vantel::register_signal_handlers();
            std::thread raiser([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // The signal is raised on this thread while the main thread sleeps in the wait, so
                // the wake-up has to cross threads.
                std::raise(SIGINT);
            });
            const bool woke = vantel::spinner::wait_for_work(std::chrono::seconds(20));
            raiser.join();
            _exit(woke && vantel::should_exit() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Each failing step has its own exit code: 2 for state present before registration, 3 for a
// SIGTERM handler, 4 for a flag unset or cleared by a pass.
TEST(spinner, sigint_sets_the_exit_flag_for_good) {
    EXPECT_EXIT(
        {
            if (vantel::should_exit() || handler_installed(SIGTERM)) _exit(2);
            vantel::register_signal_handlers();
            if (handler_installed(SIGTERM)) _exit(3);
            std::raise(SIGINT);
            const bool set = vantel::should_exit();
            spin(1);
            _exit(set && vantel::should_exit() ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

// The child reaches its exit with 0 only if SIGINT did not kill it, and that fails the test.
TEST(spinner, without_handlers_sigint_ends_the_process) {
    EXPECT_EXIT(
        {
            // Loading the library installs nothing.
            if (handler_installed(SIGINT)) _exit(2);
            // A runner may start us with SIGINT ignored; a program starts with the default.
            std::signal(SIGINT, SIG_DFL);
            std::raise(SIGINT);
            _exit(0);
        },
        testing::KilledBySignal(SIGINT), "");
}

} // namespace
