#include <vantel/bson.hpp>

namespace vantel {

namespace {

// The deleter runs bson_destroy; if making the shared count throws, shared_ptr calls it too.
std::shared_ptr<void> own(bson_t* doc) {
    if (doc == nullptr) return nullptr;
    return std::shared_ptr<void>(doc, [](void* d) { bson_destroy(static_cast<bson_t*>(d)); });
}

} // namespace

bson::bson(bson_t* doc, bool adopt) : _raw(own(adopt || doc == nullptr ? doc : bson_copy(doc))) {}

bson::bson(const bson_t* doc) : _raw(own(doc == nullptr ? nullptr : bson_copy(doc))) {}

} // namespace vantel
