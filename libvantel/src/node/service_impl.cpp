#include <vantel/service.hpp>

#include "node/node_impl.hpp"

namespace vantel {

service_impl::service_impl(node_impl* node, const std::string& t, const service_handler& handler)
    : _node(node), _topic(t), _handler(handler) {
    _replies = _node->advertise(_topic + ":out");
    // Holds the reply publisher weakly: the service may be dropped while a request is
    // being delivered, and the handler is copied so it outlives that.
    std::weak_ptr<publisher> replies = _replies;
    service_handler answer = _handler;
    _requests = _node->subscribe(
        _topic + ":in",
        [replies, answer](const bson& request, void*) {
            bson reply = answer(request);
            if (std::shared_ptr<publisher> out = replies.lock()) (void)out->publish(reply);
        },
        nullptr);
}

service_impl::~service_impl() {
    _requests.reset();
    _replies.reset();
}

} // namespace vantel
