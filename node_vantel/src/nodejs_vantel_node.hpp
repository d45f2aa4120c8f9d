#pragma once
// One bus node per script object. Script methods run on the loop thread; the bus is spun on a
// thread-pool thread; received documents cross back to the loop thread through a locked queue
// and a thread-safe function.

#include <node_api.h>
#include <vantel/bson.hpp>
#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/subscriber.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace nodejs_vantel_node {

class NodeJSVantelNode {
public:
    // Defines the class "NodeJSVantelNode" on `exports`. Loop thread.
    static napi_value Init(napi_env env, napi_value exports);

    // Stops the node, then releases endpoints, queued documents and the node. Loop thread,
    // only once the spinner loop has ended (the script object is held while it runs).
    ~NodeJSVantelNode();
    NodeJSVantelNode(const NodeJSVantelNode&) = delete;
    NodeJSVantelNode& operator=(const NodeJSVantelNode&) = delete;

    // Joins the local gateway and starts the spinner loop. True when started, also when
    // already started; on failure throws Error into the script and returns false. Loop thread.
    bool start(napi_env env);
    // Leaves the bus; the spinner loop ends at its next after-step. Subscriptions are renewed
    // on the stopped node, cached publishers dropped. True when stopped, also when never
    // started. Loop thread.
    bool stop(napi_env env);

    // One spin of the process's bus, then a 1000 us pause. Pool thread; never calls script.
    static void spinner_work(napi_env env, void* data);
    // Queues the next spin while started; otherwise ends the loop. Loop thread.
    static void spinner_after(napi_env env, napi_status status, void* data);
    // Hands every queued document to the script callback, in arrival order. Loop thread.
    // Called with a null env when the hand-over is torn down: then it touches nothing.
    static void handle_incoming_packages(napi_env env, napi_value js_cb, void* context, void* data);
    // Bus callback: queues the document and wakes the loop thread. Runs wherever the bus
    // delivers (pool thread inside spin_once, loop thread inside publish), always with the
    // bus lock held; never waits for the loop thread.
    static void generic_sub(const vantel::bson& msg, void* arg);

    // Document to a fresh script object; null with a pending exception if the runtime
    // refuses. Loop thread, inside a handle scope.
    napi_value process_bson(napi_env env, const vantel::bson& msg) const;
    // Script object to a fresh document. When the runtime throws (a getter, a proxy, too deep
    // a nesting) the exception stays pending and the result must be ignored. Loop thread.
    vantel::bson process_obj(napi_env env, napi_value obj) const;

private:
    explicit NodeJSVantelNode(napi_env env);

    static napi_value New(napi_env env, napi_callback_info info);
    static napi_value Start(napi_env env, napi_callback_info info);
    static napi_value Stop(napi_env env, napi_callback_info info);
    static napi_value Publish(napi_env env, napi_callback_info info);
    static napi_value SetCallback(napi_env env, napi_callback_info info);
    static napi_value Subscribe(napi_env env, napi_callback_info info);
    static napi_value Unsubscribe(napi_env env, napi_callback_info info);
    static napi_value GatewayConnected(napi_env env, napi_callback_info info);
    // Finalizer of the script object: deletes the native object.
    static void Destructor(napi_env env, void* data, void* hint);
    // Runs when the runtime instance shuts down, before the runtime closes the hand-over
    // itself: stops the node and ends the hand-over.
    static void env_teardown(void* arg);

    // The constructor function of this runtime instance.
    static napi_value constructor(napi_env env);

    // False when a runtime resource could not be made; the object is then unusable.
    bool valid() const;
    // Subscribes with the whole packet document delivered. Caller holds _node_mutex.
    std::shared_ptr<vantel::subscriber> subscribe_locked(const std::string& topic);
    void queue_spinner(napi_env env);
    // Wakes the loop thread unless a wake-up is already on its way. Any thread.
    void wake();
    // Converts one document and calls the script callback; false after reporting an
    // exception thrown by it.
    bool deliver(napi_env env, const vantel::bson& doc);
    // Ends the hand-over for good. Caller holds _node_mutex, so no bus callback races it.
    void close_hand_over();
    // Keeps the process alive while documents wait for the loop thread, and only then.
    void update_hand_over_ref(napi_env env);
    // Takes the oldest queued document out; false when the queue is empty.
    bool take_queued(vantel::bson& doc);
    void drop_callback(napi_env env);

    // Sets `value` to the element's script value, or leaves it null when the element is left
    // out; false with a pending exception when the runtime refuses.
    bool bson_value(napi_env env, const bson_iter_t& element, int depth, napi_value& value) const;
    napi_value bson_object(napi_env env, const bson_t* doc, int depth) const;
    bool append_value(napi_env env, bson_t* doc, const std::string& key, napi_value value, int depth) const;
    bool append_object(napi_env env, bson_t* doc, napi_value obj, int depth) const;

    bool _started = false;
    // Whether the started node has its link to the gateway; told on the spinning thread.
    std::atomic<bool> _gateway_up{false};
    std::shared_ptr<vantel::node> _node;
    napi_async_work _spinner_baton = nullptr;
    napi_threadsafe_function _sub_async = nullptr;
    std::deque<vantel::bson> _sub_msg_queue;
    std::mutex _sub_msg_queue_mutex;
    napi_ref _js_callback = nullptr;
    std::unordered_map<std::string, std::shared_ptr<vantel::subscriber>> _subscribers;
    std::unordered_map<std::string, std::shared_ptr<vantel::publisher>> _publishers;

    napi_env _env;
    // Strong reference to the script object while the spinner work is queued, so the object
    // outlives the work that points at it.
    napi_ref _self = nullptr;
    bool _spinner_queued = false;
    bool _hand_over_refd = false;
    // Set while a wake-up of the loop thread is on its way; collapses repeated signals.
    std::atomic<bool> _wake_pending{false};

    // The bus takes no locks and spin_once spins every node of the process, so every bus call
    // of every object, and every spin, happens under this one lock. Never held while script
    // runs or while the runtime may allocate.
    static std::mutex _node_mutex;
};

} // namespace nodejs_vantel_node
