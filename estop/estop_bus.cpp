/*
 * Runs a bus node on a thread of its own, which publishes the latch's state and turns reset
 * messages into calls on the latch. The thread joins the gateway first, then loops: it handles
 * what arrived, publishes if the latch's version differs from the last one sent or a second has
 * passed, and waits for the next reason to run. The monitor's side reaches it only through the
 * latch, two atomics and the spinner's notify, which cuts that wait short.
 */
#include "estop_bus.hpp"

#include <torbank/command_errors.hpp>
#include <torbank/command_packet.hpp>
#include <torbank/state_keys.hpp>

#include <vantel/local_gateway.hpp>
#include <vantel/log.hpp>
#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/spinner.hpp>
#include <vantel/subscriber.hpp>

#include <cerrno>
#include <chrono>

namespace {

namespace topic = torbank_keys::topic;
using clock = std::chrono::steady_clock;

constexpr std::chrono::seconds RepeatEvery{1};
constexpr const char* HeldRefusal = "the emergency-stop button is still held";

vantel::bson state_document(const estop_state_file::latch& state) {
    bson_t* doc = bson_new();
    bson_append_bool(doc, torbank_keys::estop::Engaged, -1, state.engaged);
    bson_append_double(doc, torbank_keys::estop::Since, -1, state.since);
    return vantel::bson(doc, true);
}

} // namespace

// The thread is the last member, so the references and the stop flag are initialised before run()
// reads them.
estop_bus::estop_bus(latch& state, const std::atomic<bool>& held)
    : _latch(state), _held(held), _thread([this] { run(); }) {}

estop_bus::~estop_bus() {
    // Set before the notify, so that the woken loop finds the flag and leaves.
    _stopping = true;
    vantel::spinner::notify();
    _thread.join();
}

void estop_bus::changed() { vantel::spinner::notify(); }

void estop_bus::run() {
    std::shared_ptr<vantel::node> node = vantel::node::create_node("pellar-estop");
    vantel::gateway_wait wait;
    wait.waiting = [](const vantel::void_result& failed) {
        vantel::log::warning("Failed to contact vantel master (" + failed.message() + "); waiting for it");
    };
    // Lets the destructor end the wait for a gateway that never comes; its join would otherwise
    // hang.
    wait.keep_trying = [this] { return !_stopping; };
    const vantel::void_result joined = vantel::join_local_gateway(*node, wait);
    if (joined.failure()) {
        // Only a bad port ends the wait before stopping.
        if (joined.code() == EINVAL)
            vantel::log::error(joined.message() + "; the emergency stop works without the bus");
        return;
    }
    std::shared_ptr<vantel::publisher> states = node->advertise(topic::Estop);
    std::shared_ptr<vantel::publisher> errors = node->advertise(topic::CommandErrors);
    std::shared_ptr<vantel::subscriber> resets = node->subscribe(
        topic::EstopReset,
        [&](const vantel::bson& packed, void*) {
            // A release is not published here: reset() raises the version, and the loop below
            // publishes once it sees the difference.
            switch (_latch.reset(_held)) {
            case latch::reset_outcome::released:
                vantel::log::notice("Emergency stop reset; nothing moves until a new command");
                break;
            case latch::reset_outcome::refused_held:
                vantel::log::warning(std::string("Reset refused: ") + HeldRefusal);
                (void)errors->publish(
                    vantel::bson(command_error_to_bson(topic::EstopReset, HeldRefusal, unpack_command(packed)), true));
                break;
            case latch::reset_outcome::was_released: break;
            }
        },
        nullptr);
    resets->set_send_packed(true);
    // The latch counts its versions from 0, so this value differs from the first one read and the
    // state goes out on the first pass.
    uint64_t published = ~0ull;
    clock::time_point due = clock::now();
    while (!_stopping) {
        (void)vantel::spinner::spin_once();
        // Read before the state: a change between the two calls is at worst published twice. In
        // the opposite order it could be counted as published without having been sent.
        const uint64_t version = _latch.version();
        if (version != published || clock::now() >= due) {
            (void)states->publish(state_document(_latch.state()));
            published = version;
            // Counted from this publication, so a change moves the next repeat: sent at 10.4 s,
            // the state is due again at 11.4 s.
            due = clock::now() + RepeatEvery;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(due - clock::now());
        if (left.count() > 0) (void)vantel::spinner::wait_for_work(left);
    }
    resets.reset();
    (void)node->stop();
}
