#include "node/subscriber_impl.hpp"

#include "core/mailbox.hpp"
#include "core/mailman.hpp"
#include "core/packet.hpp"
#include "node/endpoint_host.hpp"

namespace vantel {

subscriber_impl::subscriber_impl(endpoint_host* node, const vantel::topic& t, const std::shared_ptr<mailman>& routing,
                                 const subscriber_callback& callback, void* user)
    : _node(node), _topic(t), _mailman(routing),
      _mailbox(std::make_shared<mailbox>(t, mail_callback(), mail_callback())) {
    _node->register_subscriber(this);
    (void)_mailman->register_mailbox(_mailbox);
    (void)_mailbox->set_incoming_mail_callback([this, callback, user](const packet& p) {
        if (!callback) return result<bool>(true);
        // The mailbox keeps this function alive while it runs, so the callback may drop this
        // subscriber; nothing of it is touched after the call.
        callback(_send_packed ? p.whole_wire_document() : p.msg, user);
        return result<bool>(true);
    });
}

subscriber_impl::~subscriber_impl() { set_husk(); }

void subscriber_impl::set_husk() {
    if (_husk) return;
    _node->unregister_subscriber(this);
    (void)_mailman->unregister_mailbox(_mailbox);
    _mailman.reset();
    _mailbox.reset();
    _node = nullptr;
    _husk = true;
}

} // namespace vantel
