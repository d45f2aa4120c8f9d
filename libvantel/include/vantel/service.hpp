#pragma once
// Answers requests: every document published on "<topic>:in" is passed to the handler and
// its reply is published on "<topic>:out". Replies carry no correlation: every subscriber of
// the reply topic sees every reply. Made by node::advertise_service; programs only hold and
// drop it. Once its node stops it answers nothing.

#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/subscriber.hpp>

#include <memory>
#include <string>

namespace vantel {

class node_impl;

class service_impl {
public:
    // Advertises "<t>:out" and subscribes to "<t>:in" through `node`. An empty handler makes
    // each request throw std::bad_function_call out of the delivering call.
    service_impl(node_impl* node, const std::string& t, const service_handler& handler);
    // Drops the request subscriber first, so no request arrives while the reply side goes.
    ~service_impl();
    service_impl(const service_impl&) = delete;
    service_impl& operator=(const service_impl&) = delete;

    const std::string& topic() const { return _topic; }

private:
    node_impl* _node;
    std::string _topic;
    service_handler _handler;
    std::shared_ptr<publisher> _replies;
    std::shared_ptr<subscriber> _requests;
};

} // namespace vantel
