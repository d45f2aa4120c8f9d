// Lifecycle, spinner loop and hand-over of received documents.

#include "nodejs_vantel_node.hpp"

#include "runtime_call.hpp"

#include <vantel/local_gateway.hpp>
#include <vantel/spinner.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace nodejs_vantel_node {

std::mutex NodeJSVantelNode::_node_mutex;

namespace {

// The pool thread waits for bus work between passes, but comes back this often so the
// loop never holds a pool thread for long.
constexpr std::chrono::milliseconds longest_wait{100};

// False once the runtime instance is shutting down (a worker being terminated): it then
// refuses anything that could run script, and waits for queued work before it tears down,
// so the spinner loop must not queue itself again.
bool runtime_running(napi_env env) {
    napi_value undefined = nullptr;
    napi_value ignored = nullptr;
    napi_get_undefined(env, &undefined);
    return napi_coerce_to_bool(env, undefined, &ignored) == napi_ok;
}

} // namespace

NodeJSVantelNode::NodeJSVantelNode(napi_env env) : _env(env) {
    {
        std::lock_guard<std::mutex> lock(_node_mutex);
        _node = vantel::node::create_node("wexmoor");
        _node->set_gateway_callback(
            [this](vantel::gateway_event event) { _gateway_up = event == vantel::gateway_event::rejoined; });
    }
    napi_value name = nullptr;
    napi_create_string_utf8(env, "NodeJSVantelNode", NAPI_AUTO_LENGTH, &name);
    napi_create_async_work(env, nullptr, name, spinner_work, spinner_after, this, &_spinner_baton);
    napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, this, handle_incoming_packages,
                                    &_sub_async);
    if (_sub_async) napi_unref_threadsafe_function(env, _sub_async);
    // Registered after the hand-over exists, so it runs before the runtime tears that down.
    napi_add_env_cleanup_hook(env, env_teardown, this);
}

NodeJSVantelNode::~NodeJSVantelNode() {
    stop(_env);
    {
        std::lock_guard<std::mutex> lock(_node_mutex);
        _publishers.clear();
        _subscribers.clear();
        {
            std::lock_guard<std::mutex> queue_lock(_sub_msg_queue_mutex);
            _sub_msg_queue.clear();
        }
        _node.reset();
        close_hand_over();
    }
    drop_callback(_env);
    if (_spinner_baton) napi_delete_async_work(_env, _spinner_baton);
    if (_self) napi_delete_reference(_env, _self);
    napi_remove_env_cleanup_hook(_env, env_teardown, this);
}

bool NodeJSVantelNode::valid() const { return _node && _spinner_baton && _sub_async; }

void NodeJSVantelNode::env_teardown(void* arg) {
    auto* obj = static_cast<NodeJSVantelNode*>(arg);
    obj->stop(obj->_env);
    std::lock_guard<std::mutex> lock(_node_mutex);
    obj->close_hand_over();
}

void NodeJSVantelNode::close_hand_over() {
    // Abort: wake-ups still queued reach handle_incoming_packages with a null env only.
    if (_sub_async) napi_release_threadsafe_function(_sub_async, napi_tsfn_abort);
    _sub_async = nullptr;
}

bool NodeJSVantelNode::start(napi_env env) {
    if (_started) return true;
    vantel::void_result joined(true);
    {
        std::lock_guard<std::mutex> lock(_node_mutex);
        joined = vantel::join_local_gateway(*_node);
    }
    if (joined.failure()) {
        napi_throw_error(env, nullptr,
                         joined.code() == EINVAL ? joined.message().c_str() : "Could not start the vantel node");
        return false;
    }
    _started = true;
    _gateway_up = true;
    // A loop still queued from before a stop simply goes on.
    if (!_spinner_queued) {
        napi_reference_ref(env, _self, nullptr);
        queue_spinner(env);
    }
    return true;
}

bool NodeJSVantelNode::stop(napi_env env) {
    if (!_started) return true;
    std::fputs("Stopping vantel...\n", stdout);
    std::fflush(stdout);
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(_node_mutex);
        stopped = _node->stop().success();
        if (stopped) {
            // Stopping turned every endpoint into a husk. Publishers are advertised again on
            // demand; subscriptions are renewed so the script's topics keep working locally
            // and after a later start.
            _publishers.clear();
            for (auto& entry : _subscribers) entry.second = subscribe_locked(entry.first);
        }
    }
    if (!stopped) {
        napi_throw_error(env, nullptr, "Could not stop the vantel node");
        return false;
    }
    _started = false;
    _gateway_up = false;
    // The spinner loop ends at its next return; wake it from its wait.
    vantel::spinner::notify();
    update_hand_over_ref(env);
    return true;
}

std::shared_ptr<vantel::subscriber> NodeJSVantelNode::subscribe_locked(const std::string& topic) {
    auto sub = _node->subscribe(topic, &NodeJSVantelNode::generic_sub, this);
    sub->set_send_packed(true);
    return sub;
}

void NodeJSVantelNode::queue_spinner(napi_env env) {
    _spinner_queued = runtime_ok(env, napi_queue_async_work(env, _spinner_baton));
}

void NodeJSVantelNode::spinner_work(napi_env, void*) {
    {
        std::lock_guard<std::mutex> lock(_node_mutex);
        (void)vantel::spinner::spin_once();
    }
    (void)vantel::spinner::wait_for_work(longest_wait);
}

void NodeJSVantelNode::spinner_after(napi_env env, napi_status status, void* data) {
    auto* obj = static_cast<NodeJSVantelNode*>(data);
    obj->_spinner_queued = false;
    if (obj->_started && status == napi_ok && runtime_running(env)) {
        obj->queue_spinner(env);
        if (obj->_spinner_queued) return;
    }
    // The loop has ended: the script object may be collected from now on.
    napi_reference_unref(env, obj->_self, nullptr);
}

void NodeJSVantelNode::generic_sub(const vantel::bson& msg, void* arg) {
    auto* obj = static_cast<NodeJSVantelNode*>(arg);
    {
        std::lock_guard<std::mutex> lock(obj->_sub_msg_queue_mutex);
        obj->_sub_msg_queue.push_back(msg);
    }
    obj->wake();
}

void NodeJSVantelNode::wake() {
    if (_sub_async && !_wake_pending.exchange(true))
        napi_call_threadsafe_function(_sub_async, nullptr, napi_tsfn_nonblocking);
}

bool NodeJSVantelNode::take_queued(vantel::bson& doc) {
    std::lock_guard<std::mutex> lock(_sub_msg_queue_mutex);
    if (_sub_msg_queue.empty()) return false;
    doc = _sub_msg_queue.front();
    _sub_msg_queue.pop_front();
    return true;
}

void NodeJSVantelNode::handle_incoming_packages(napi_env env, napi_value, void* context, void*) {
    if (env == nullptr) return;
    auto* obj = static_cast<NodeJSVantelNode*>(context);
    // Cleared before draining, so a document queued from now on wakes the loop thread again.
    obj->_wake_pending.store(false);
    vantel::bson doc;
    // The queue lock is held only to take one document out: the callback may publish, and
    // publishing may wait for a spin that is itself waiting to queue a document.
    while (obj->take_queued(doc)) {
        napi_handle_scope scope = nullptr;
        napi_open_handle_scope(env, &scope);
        bool delivered = obj->deliver(env, doc);
        napi_close_handle_scope(env, scope);
        if (!delivered) break;
    }
    obj->update_hand_over_ref(env);
}

bool NodeJSVantelNode::deliver(napi_env env, const vantel::bson& doc) {
    napi_value value = process_bson(env, doc);
    if (value != nullptr && _js_callback != nullptr) {
        napi_value callback = nullptr;
        napi_value global = nullptr;
        napi_value ignored = nullptr;
        napi_get_reference_value(env, _js_callback, &callback);
        napi_get_global(env, &global);
        if (callback) napi_call_function(env, global, callback, 1, &value, &ignored);
    }
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    if (!pending) return true;
    // No script frame is left to catch it: report it as the runtime's uncaught exception and
    // leave the rest of the queue to the next turn.
    napi_value error = nullptr;
    napi_get_and_clear_last_exception(env, &error);
    wake();
    napi_fatal_exception(env, error);
    return false;
}

void NodeJSVantelNode::update_hand_over_ref(napi_env env) {
    bool pending = false;
    {
        std::lock_guard<std::mutex> lock(_sub_msg_queue_mutex);
        pending = !_sub_msg_queue.empty();
    }
    if (_sub_async == nullptr || pending == _hand_over_refd) return;
    if (pending)
        napi_ref_threadsafe_function(env, _sub_async);
    else
        napi_unref_threadsafe_function(env, _sub_async);
    _hand_over_refd = pending;
}

void NodeJSVantelNode::drop_callback(napi_env env) {
    if (_js_callback) napi_delete_reference(env, _js_callback);
    _js_callback = nullptr;
}

} // namespace nodejs_vantel_node
