#pragma once
// What an endpoint (publisher_impl.hpp, subscriber_impl.hpp) needs of the node it belongs
// to. Endpoints stand below the node: they reach it through this interface only.

#include <vantel/network_time.hpp>

#include <cstdint>
#include <string>

namespace vantel {

class publisher_impl;
class subscriber_impl;

class endpoint_host {
public:
    // Enrolling and withdrawing an endpoint announce the node's new record.
    virtual void register_publisher(publisher_impl* p) = 0;
    virtual void register_subscriber(subscriber_impl* s) = 0;
    virtual void unregister_publisher(publisher_impl* p) = 0;
    virtual void unregister_subscriber(subscriber_impl* s) = 0;
    // Subscriptions that alive remote nodes announced for `topic`.
    virtual uint32_t remote_subscriber_count(const std::string& topic) const = 0;
    // The bus clock, advanced to now, and the node's id, for what an endpoint sends.
    virtual const network_time& advance_time() = 0;
    virtual uint32_t id() const = 0;

protected:
    ~endpoint_host() = default;
};

} // namespace vantel
