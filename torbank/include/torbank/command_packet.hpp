#pragma once
// A command as torbank receives it: packed, so that the payload comes with the sender and
// stamp of its packet.

#include <vantel/bson.hpp>
#include <vantel/network_time.hpp>

#include <cstdint>

struct command_packet {
    vantel::bson msg;   // none when the packet carried no payload document
    int32_t sender = 0; // "origin_id" as on the wire: the node id's bit pattern
    vantel::network_time stamp;
};

// Splits a packed document ({"meta": {...}, "msg": {...}}); a part it lacks stays empty or 0.
command_packet unpack_command(const vantel::bson& packed);
