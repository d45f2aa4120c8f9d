/*
 * Connects command topics to their handlers and makes each refusal visible. A packed message is
 * unpacked and handed to the handler; refusal text that comes back is logged and published with
 * the sender and stamp of the command it answers. Handlers that need only the message are wrapped
 * by subscribe_command and take the same path.
 */
#include <torbank/command_errors.hpp>

namespace keys = torbank_keys::command_error;

bson_t* command_error_to_bson(const std::string& topic, const std::string& error, const command_packet& packet) {
    bson_t* doc = bson_new();
    bson_append_utf8(doc, keys::Topic, -1, topic.data(), static_cast<int>(topic.size()));
    bson_append_utf8(doc, keys::Error, -1, error.data(), static_cast<int>(error.size()));
    bson_append_int32(doc, keys::Sender, -1, packet.sender);
    // The child writes into doc's own buffer, so doc takes no further append until the child is
    // ended.
    bson_t stamp;
    bson_append_document_begin(doc, keys::Stamp, -1, &stamp);
    bson_append_int32(&stamp, keys::Seconds, -1, packet.stamp.seconds);
    bson_append_int32(&stamp, keys::Microseconds, -1, packet.stamp.microseconds);
    bson_append_document_end(doc, &stamp);
    return doc;
}

std::shared_ptr<vantel::subscriber> subscribe_packet_command(vantel::node& node, const std::string& topic,
                                                             packet_command take,
                                                             std::shared_ptr<vantel::publisher> errors) {
    // Captured by value: the callback outlives this call, and its shared_ptr keeps the errors
    // publisher alive.
    auto on_packet = [topic, take, errors](const vantel::bson& packed, void*) {
        const command_packet packet = unpack_command(packed);
        const command_refusal refusal = take(packet);
        if (!refusal) return;
        report_refusal(refusal);
        (void)errors->publish(vantel::bson(command_error_to_bson(topic, *refusal, packet), true));
    };
    std::shared_ptr<vantel::subscriber> subscription = node.subscribe(topic, on_packet, nullptr);
    // Sender and stamp come from the packed form, which unpack_command expects.
    subscription->set_send_packed(true);
    return subscription;
}

std::shared_ptr<vantel::subscriber> subscribe_command(vantel::node& node, const std::string& topic, command_apply apply,
                                                      std::shared_ptr<vantel::publisher> errors) {
    return subscribe_packet_command(
        node, topic, [apply](const command_packet& packet) { return apply(packet.msg); }, std::move(errors));
}
