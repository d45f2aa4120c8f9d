#include "robot_state_client.hpp"

#include <torbank/state_keys.hpp>
#include <vantel/log.hpp>

#include <cerrno>
#include <string>
#include <unistd.h>

namespace Private {

namespace {

namespace keys = torbank_keys::state;

using Clock = std::chrono::steady_clock;

constexpr auto FirstStateWait = std::chrono::seconds(2);
constexpr auto SendWait = std::chrono::seconds(2);

// A number under a dotted key; 0 when it is missing or not a number.
double numberAt(const vantel::bson& document, const char* dottedKey) {
    bson_iter_t iter;
    bson_iter_t found;
    // The dots lead into nested documents: "a.b" finds b inside a.
    if (!bson_iter_init(&iter, document.raw()) || !bson_iter_find_descendant(&iter, dottedKey, &found)) return 0;
    switch (bson_iter_type(&found)) {
    case BSON_TYPE_DOUBLE: return bson_iter_double(&found);
    case BSON_TYPE_INT32: return bson_iter_int32(&found);
    case BSON_TYPE_INT64: return static_cast<double>(bson_iter_int64(&found));
    default: return 0;
    }
}

} // namespace

RobotStateClient* RobotStateClient::instance() {
    static RobotStateClient client;
    return &client;
}

// Every node call before the thread starts happens here, so the bus's own statics are
// complete before this object is, and outlive it at exit.
RobotStateClient::RobotStateClient()
    : _firstStateDeadline(Clock::now() + FirstStateWait),
      _node(vantel::node::create_node("pellar_" + std::to_string(getpid()))) {
    const vantel::void_result joined = vantel::join_local_gateway(*_node);
    if (!joined) {
        // A bad VANTEL_PORT says so itself; a missing gateway is named by its address.
        const std::string where =
            joined.code() == EINVAL ? "" : " at 127.0.0.1:" + std::to_string(vantel::gateway_port().unwrap());
        vantel::log::error("libpellar: cannot join the bus" + where + ": " + joined.message());
        _node->stop();
        return;
    }
    _joined = true;
    _stateSubscriber = _node->subscribe(
        torbank_keys::topic::RobotStates, [this](const vantel::bson& document, void*) { onState(document); }, nullptr);
    _settingsPublisher = _node->advertise(torbank_keys::topic::SetTorbankState);
    _thread = std::thread([this] { spinLoop(); });
}

RobotStateClient::~RobotStateClient() {
    // The flag goes up before the wake-up, or the loop could wake, see no stop and wait again. The
    // node is stopped only after the join, when the thread no longer uses it.
    _stopping.store(true);
    vantel::spinner::notify();
    if (_thread.joinable()) _thread.join();
    _node->stop();
}

RobotState RobotStateClient::state() {
    std::unique_lock<std::mutex> lock(_mutex);
    // The deadline counts from construction, not from this call, so later calls do not wait even
    // if no document ever came.
    if (_joined) _changed.wait_until(lock, _firstStateDeadline, [this] { return _state.received; });
    return _state;
}

bool RobotStateClient::sendSettings(bson_t* settings) {
    // Wrapped before the checks, so the early returns also dispose of settings.
    vantel::bson document(settings, true);
    if (!_joined) return false;
    // Shared with the queue: the caller can still read the result after the bus thread has popped
    // the entry.
    auto send = std::make_shared<Send>();
    send->document = document;
    send->deadline = Clock::now() + SendWait;
    std::unique_lock<std::mutex> lock(_mutex);
    // Checked under the lock that the loop's final drain takes: a command is either refused here
    // or queued before that drain, so no caller waits on a loop that has ended.
    if (_stopping.load()) return false;
    _sends.push_back(send);
    vantel::spinner::notify();
    // Needs no timeout of its own, since the bus thread completes each entry, at the latest on its
    // deadline or at shutdown.
    _changed.wait(lock, [&] { return send->done; });
    return send->sent;
}

void RobotStateClient::onState(const vantel::bson& document) {
    // Filled before the lock is taken and then stored whole, so readers never see values of two
    // documents mixed. A key missing from this document becomes 0 rather than keeping its old
    // value.
    RobotState state;
    state.received = true;
    state.updateCount = static_cast<int64_t>(numberAt(document, keys::UpdateCount));
    state.sequence = static_cast<int64_t>(numberAt(document, keys::Seq));
    state.firmwareVersion = static_cast<int32_t>(numberAt(document, keys::FirmwareVersion));
    state.batteryVolts = numberAt(document, keys::BatteryCapacityPath);
    std::lock_guard<std::mutex> lock(_mutex);
    _state = state;
    _changed.notify_all();
}

void RobotStateClient::spinLoop() {
    while (!_stopping.load()) {
        (void)vantel::spinner::spin_once();
        serviceSends();
        (void)vantel::spinner::wait_for_work(untilSendExpires());
    }
    // Nobody may stay blocked in sendSettings once the loop is gone.
    std::lock_guard<std::mutex> lock(_mutex);
    // sent stays false, so the blocked callers report failure.
    for (auto& send : _sends) send->done = true;
    _sends.clear();
    _changed.notify_all();
}

// A waiting command gives up at its deadline even if nothing arrives meanwhile.
std::chrono::microseconds RobotStateClient::untilSendExpires() {
    std::lock_guard<std::mutex> lock(_mutex);
    // With nothing queued there is no deadline to wake for; sendSettings() notifies the spinner
    // when that changes.
    if (_sends.empty()) return std::chrono::microseconds::max();
    return std::chrono::duration_cast<std::chrono::microseconds>(_sends.front()->deadline - Clock::now());
}

// A command is published only once the daemon's subscription has reached this node, so
// that it is not dropped for want of a route.
void RobotStateClient::serviceSends() {
    std::unique_lock<std::mutex> lock(_mutex);
    if (_sends.empty()) return;
    // The lock is released so that bus calls do not hold up callers. Only this thread removes
    // entries and new ones go to the back, so the front is still this one at pop_front().
    std::shared_ptr<Send> send = _sends.front();
    lock.unlock();
    const bool subscribed = _settingsPublisher->subscriber_count() > 0;
    const bool expired = Clock::now() >= send->deadline;
    if (!subscribed && !expired) return;
    // A command that is past its deadline but has a subscriber still gets this one attempt;
    // without a subscriber it fails.
    const bool sent = subscribed && _settingsPublisher->publish(send->document).success();
    lock.lock();
    _sends.pop_front();
    send->sent = sent;
    send->done = true;
    _changed.notify_all();
}

} // namespace Private
