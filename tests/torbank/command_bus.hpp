#pragma once
// torbank's own command subscriptions (subscribe_commands) on a node that is not joined to
// any gateway: a command published here is delivered inside the process, packed, exactly as
// the daemon receives it, and what it set aside is applied as the daemon's cycle does at the
// end of a pass. The refusal comes back from "torbank/command_errors", where the daemon
// publishes it.

#include <torbank/command_errors.hpp>
#include <torbank/command_topics.hpp>
#include <torbank/estop_latch.hpp>
#include <torbank/motion_commands.hpp>

#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/subscriber.hpp>

#include <bson/bson.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace torbank_test {

class command_bus {
public:
    command_bus()
        : _node(vantel::node::create_node("torbank_commands")), _motion(estop_latch(false)),
          _subscriptions(subscribe_commands(*_node, _motion)) {
        _refusals = _node->subscribe(
            CommandErrorsTopic,
            [this](const vantel::bson& doc, void*) {
                bson_iter_t iter;
                if (bson_iter_init_find(&iter, doc.raw(), torbank_keys::command_error::Error))
                    _refused = std::string(bson_iter_utf8(&iter, nullptr));
            },
            nullptr);
    }

    // Publishes `document` on `topic` and applies what it left waiting; the refusal torbank
    // published, or nothing.
    command_refusal send(const std::string& topic, const vantel::bson& document) {
        std::shared_ptr<vantel::publisher>& publisher = _publishers[topic];
        if (!publisher) publisher = _node->advertise(topic);
        _refused.reset();
        (void)publisher->publish(document);
        _motion.apply();
        return _refused;
    }

private:
    std::shared_ptr<vantel::node> _node;
    motion_commands _motion;
    std::vector<std::shared_ptr<vantel::subscriber>> _subscriptions;
    std::shared_ptr<vantel::subscriber> _refusals;
    std::map<std::string, std::shared_ptr<vantel::publisher>> _publishers;
    command_refusal _refused;
};

} // namespace torbank_test
