#pragma once
// Every key of the "robot/robot_states" document with its BSON type, in document order.

#include <bson/bson.h>

#include <ostream>
#include <string>
#include <vector>

struct document_key {
    std::string path; // dotted, as for bson_iter_find_descendant
    bson_type_t type;
};

inline bool operator==(const document_key& a, const document_key& b) { return a.path == b.path && a.type == b.type; }
inline void PrintTo(const document_key& key, std::ostream* out) { *out << key.path << " (type " << key.type << ")"; }

std::vector<document_key> state_document_keys();

// The dotted paths of every leaf and container in `doc`, in document order, with their types.
std::vector<document_key> document_keys_of(const bson_t* doc);
