// The class as the script sees it: constructor and the six methods.

#include "nodejs_vantel_node.hpp"

#include "runtime_call.hpp"

namespace nodejs_vantel_node {

namespace {

// Marks script objects made by this class, so a method called on any other object (even one
// wrapped by another add-on) is refused instead of misread.
constexpr napi_type_tag instance_tag = {0x7d1c5a0e93b24f61ULL, 0xa4e85c2710f63b9dULL};

struct method_call {
    // On input the capacity of argv, on return the number of arguments the script really passed. A
    // call with three arguments leaves argc at 3 but only two values in argv, so methods check
    // argc before using argv. Missing arguments are filled with undefined.
    size_t argc = 2;
    napi_value argv[2] = {};
    NodeJSVantelNode* obj = nullptr;
};

// Reads up to two arguments (argc keeps the real count) and the receiver's native object.
bool read_call(napi_env env, napi_callback_info info, method_call& call) {
    napi_value self = nullptr;
    if (!runtime_ok(env, napi_get_cb_info(env, info, &call.argc, call.argv, &self, nullptr))) return false;
    bool tagged = false;
    void* native = nullptr;
    // The order matters: napi_unwrap returns whatever pointer was wrapped, so the tag has to prove
    // the object's class before the cast below.
    if (napi_check_object_type_tag(env, self, &instance_tag, &tagged) != napi_ok || !tagged
        || napi_unwrap(env, self, &native) != napi_ok || native == nullptr) {
        throw_type_error(env, "Illegal invocation");
        return false;
    }
    call.obj = static_cast<NodeJSVantelNode*>(native);
    return true;
}

napi_value boolean(napi_env env, bool value) {
    napi_value result = nullptr;
    napi_get_boolean(env, value, &result);
    return result;
}

napi_value undefined(napi_env env) {
    napi_value result = nullptr;
    napi_get_undefined(env, &result);
    return result;
}

// A string primitive's text; TypeError "Wrong arguments" for anything else.
bool string_argument(napi_env env, napi_value value, std::string& text) {
    napi_valuetype type = napi_undefined;
    if (!runtime_ok(env, napi_typeof(env, value, &type))) return false;
    // Nothing is converted here: the number 5 or a String object is refused, whereas publish()
    // turns its topic into a string.
    if (type != napi_string) {
        throw_type_error(env, "Wrong arguments");
        return false;
    }
    return utf8_text(env, value, text);
}

void delete_constructor(napi_env env, void* data, void*) { napi_delete_reference(env, static_cast<napi_ref>(data)); }

} // namespace

// Defines the class and keeps a strong reference to its constructor as the runtime instance's
// data, where constructor() finds it again. Each runtime instance, such as a worker, therefore has
// its own constructor and no static handle is shared between them.
napi_value NodeJSVantelNode::Init(napi_env env, napi_value exports) {
    const napi_property_descriptor methods[] = {
        {"start", nullptr, Start, nullptr, nullptr, nullptr, napi_default_method, nullptr},
        {"stop", nullptr, Stop, nullptr, nullptr, nullptr, napi_default_method, nullptr},
        {"publish", nullptr, Publish, nullptr, nullptr, nullptr, napi_default_method, nullptr},
        {"set_callback", nullptr, SetCallback, nullptr, nullptr, nullptr, napi_default_method, nullptr},
        {"subscribe", nullptr, Subscribe, nullptr, nullptr, nullptr, napi_default_method, nullptr},
        {"unsubscribe", nullptr, Unsubscribe, nullptr, nullptr, nullptr, napi_default_method, nullptr},
        {"gateway_connected", nullptr, GatewayConnected, nullptr, nullptr, nullptr, napi_default_method, nullptr},
    };
    napi_value cls = nullptr;
    napi_ref ref = nullptr;
    if (!runtime_ok(env,
                    napi_define_class(env, "NodeJSVantelNode", NAPI_AUTO_LENGTH, New, nullptr,
                                      sizeof(methods) / sizeof(methods[0]), methods, &cls))
        || !runtime_ok(env, napi_create_reference(env, cls, 1, &ref)))
        return nullptr;
    // One constructor per runtime instance; loading the add-on again replaces it.
    void* previous = nullptr;
    napi_get_instance_data(env, &previous);
    // Setting new instance data does not run the finalizer of the old, so the earlier reference
    // has to be deleted by hand.
    if (previous) napi_delete_reference(env, static_cast<napi_ref>(previous));
    if (!runtime_ok(env, napi_set_instance_data(env, ref, delete_constructor, nullptr))
        || !runtime_ok(env, napi_set_named_property(env, exports, "NodeJSVantelNode", cls)))
        return nullptr;
    return exports;
}

// Gives null when no constructor is stored or the runtime refuses, so the caller checks before
// using it.
napi_value NodeJSVantelNode::constructor(napi_env env) {
    void* data = nullptr;
    napi_value cls = nullptr;
    if (runtime_ok(env, napi_get_instance_data(env, &data)) && data)
        runtime_ok(env, napi_get_reference_value(env, static_cast<napi_ref>(data), &cls));
    return cls;
}

napi_value NodeJSVantelNode::New(napi_env env, napi_callback_info info) {
    napi_value target = nullptr;
    if (!runtime_ok(env, napi_get_new_target(env, info, &target))) return nullptr;
    if (target == nullptr) {
        // Called as a plain function: construct properly, ignoring the arguments.
        napi_value cls = constructor(env);
        // napi_new_instance enters New again, this time with a target, so the nesting ends after
        // one level.
        napi_value instance = nullptr;
        if (cls) runtime_ok(env, napi_new_instance(env, cls, 0, nullptr, &instance));
        return instance;
    }
    napi_value self = nullptr;
    if (!runtime_ok(env, napi_get_cb_info(env, info, nullptr, nullptr, &self, nullptr))) return nullptr;
    // Owned by this function until napi_wrap succeeds; the failure paths up to there delete it
    // themselves.
    auto* obj = new NodeJSVantelNode(env);
    if (!obj->valid()) {
        delete obj;
        napi_throw_error(env, nullptr, "Could not create the vantel node");
        return nullptr;
    }
    napi_status wrapped = napi_wrap(env, self, obj, Destructor, nullptr, nullptr);
    if (wrapped != napi_ok) {
        delete obj;
        runtime_ok(env, wrapped);
        return nullptr;
    }
    // From here the script object owns the native one and Destructor frees it, so a failure only
    // returns; deleting here as well would free it twice. The reference starts at count 0, which
    // is weak: start() raises it while the spinner loop runs and spinner_after() lowers it when
    // the loop ends, after which the object can be collected.
    if (!runtime_ok(env, napi_type_tag_object(env, self, &instance_tag))
        || !runtime_ok(env, napi_create_reference(env, self, 0, &obj->_self)))
        return nullptr;
    return self;
}

void NodeJSVantelNode::Destructor(napi_env, void* data, void*) { delete static_cast<NodeJSVantelNode*>(data); }

napi_value NodeJSVantelNode::Start(napi_env env, napi_callback_info info) {
    method_call call;
    if (!read_call(env, info, call)) return nullptr;
    if (call.argc != 0) return throw_type_error(env, "Wrong number of arguments");
    // When start() fails it has already thrown, so the script sees the exception and not the
    // false.
    return boolean(env, call.obj->start(env));
}

napi_value NodeJSVantelNode::Stop(napi_env env, napi_callback_info info) {
    method_call call;
    if (!read_call(env, info, call)) return nullptr;
    if (call.argc != 0) return throw_type_error(env, "Wrong number of arguments");
    return boolean(env, call.obj->stop(env));
}

napi_value NodeJSVantelNode::GatewayConnected(napi_env env, napi_callback_info info) {
    method_call call;
    if (!read_call(env, info, call)) return nullptr;
    if (call.argc != 0) return throw_type_error(env, "Wrong number of arguments");
    // Read without _node_mutex, so the script does not wait for a spin in progress. False before
    // the first start and after a stop.
    return boolean(env, call.obj->_gateway_up.load());
}

// Works in three steps: find or advertise the publisher under the bus lock, convert the object
// with the lock released, then publish under the lock again. Script code can run during the
// conversion, so nothing looked up in the first step may be assumed to be still in the maps
// afterwards.
napi_value NodeJSVantelNode::Publish(napi_env env, napi_callback_info info) {
    method_call call;
    if (!read_call(env, info, call)) return nullptr;
    if (call.argc != 2) return throw_type_error(env, "Wrong number of arguments");
    napi_value topic_value = nullptr;
    std::string topic;
    // Any value that converts to a string is a topic, so 5 becomes "5". The conversion can call
    // the script's toString, which is why it happens before the lock is taken.
    if (!runtime_ok(env, napi_coerce_to_string(env, call.argv[0], &topic_value)) || !utf8_text(env, topic_value, topic))
        return nullptr;
    napi_valuetype type = napi_undefined;
    if (!runtime_ok(env, napi_typeof(env, call.argv[1], &type))) return nullptr;
    // Arrays pass as objects. null has a type of its own and is refused.
    if (type != napi_object && type != napi_function) return throw_type_error(env, "Wrong arguments");

    NodeJSVantelNode& self = *call.obj;
    std::shared_ptr<vantel::publisher> publisher;
    {
        std::lock_guard<std::mutex> lock(_node_mutex);
        auto found = self._publishers.find(topic);
        // Advertised on first use and cached by topic; stop() empties the cache, so the next
        // publish advertises again.
        if (found == self._publishers.end())
            found = self._publishers.emplace(topic, self._node->advertise(topic)).first;
        // A copy of the shared pointer, not a reference into the map: a getter run by
        // process_obj() may call stop(), which clears _publishers.
        publisher = found->second;
    }
    // Converted without the lock: getters of the object are script code.
    vantel::bson document = self.process_obj(env, call.argv[1]);
    // process_obj() returns a document even when a getter threw, so the pending exception is the
    // only sign that the result must not be sent.
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    if (pending) return nullptr;
    {
        // Local subscribers run inside this call with the lock held. The mutex is not recursive,
        // so generic_sub() must not take it and only queues the document.
        std::lock_guard<std::mutex> lock(_node_mutex);
        (void)publisher->publish(document);
    }
    // A local subscriber may have queued the document just now.
    self.update_hand_over_ref(env);
    // Says that the document was converted and handed to the bus; the bus's own result is not
    // passed on.
    return boolean(env, true);
}

// With a function it replaces the callback, with no argument it removes it. While none is set,
// deliver() still consumes queued documents, so they are not kept for a later callback.
napi_value NodeJSVantelNode::SetCallback(napi_env env, napi_callback_info info) {
    method_call call;
    if (!read_call(env, info, call)) return nullptr;
    if (call.argc >= 2) return throw_type_error(env, "Wrong number of arguments");
    if (call.argc == 1) {
        napi_valuetype type = napi_undefined;
        if (!runtime_ok(env, napi_typeof(env, call.argv[0], &type))) return nullptr;
        if (type != napi_function) return throw_type_error(env, "Wrong arguments");
    }
    // Done only after the argument checks, so a call with a wrong argument leaves the current
    // callback in place.
    call.obj->drop_callback(env);
    if (call.argc == 1 && !runtime_ok(env, napi_create_reference(env, call.argv[0], 1, &call.obj->_js_callback)))
        return nullptr;
    return boolean(env, true);
}

napi_value NodeJSVantelNode::Subscribe(napi_env env, napi_callback_info info) {
    method_call call;
    if (!read_call(env, info, call)) return nullptr;
    if (call.argc != 1) return throw_type_error(env, "Wrong number of arguments");
    std::string topic;
    if (!string_argument(env, call.argv[0], topic)) return nullptr;
    NodeJSVantelNode& self = *call.obj;
    // A repeated topic gives undefined and keeps the existing subscription; a new one gives true.
    // The map is only touched on the loop thread, so this look-up needs no lock; the lock below is
    // for the bus call.
    if (self._subscribers.count(topic)) return undefined(env);
    {
        std::lock_guard<std::mutex> lock(_node_mutex);
        self._subscribers.emplace(topic, self.subscribe_locked(topic));
    }
    return boolean(env, true);
}

napi_value NodeJSVantelNode::Unsubscribe(napi_env env, napi_callback_info info) {
    method_call call;
    if (!read_call(env, info, call)) return nullptr;
    if (call.argc != 1) return throw_type_error(env, "Wrong number of arguments");
    std::string topic;
    if (!string_argument(env, call.argv[0], topic)) return nullptr;
    NodeJSVantelNode& self = *call.obj;
    auto found = self._subscribers.find(topic);
    // False tells the script that the topic was not subscribed.
    if (found == self._subscribers.end()) return boolean(env, false);
    {
        // Dropping the binding's only reference ends the subscription.
        std::lock_guard<std::mutex> lock(_node_mutex);
        // Documents of this topic already in the queue stay there and still reach the callback.
        self._subscribers.erase(found);
    }
    return boolean(env, true);
}

} // namespace nodejs_vantel_node
