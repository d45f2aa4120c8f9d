#include <vantel/bson.hpp>

#include "core/recycling_allocator.hpp"

#include <utility>

namespace vantel {

namespace {

// The deleter runs bson_destroy; if making the shared count throws, shared_ptr calls it too.
std::shared_ptr<void> own(bson_t* doc) {
    if (doc == nullptr) return nullptr;
    return std::shared_ptr<void>(doc, [](void* d) { bson_destroy(static_cast<bson_t*>(d)); });
}

// A static document over bytes owned elsewhere, with their owner kept alive.
struct view {
    std::shared_ptr<const void> owner;
    bson_t doc;
};

} // namespace

bson::bson(bson_t* doc, bool adopt) : _raw(own(adopt || doc == nullptr ? doc : bson_copy(doc))) {}

bson::bson(const bson_t* doc) : _raw(own(doc == nullptr ? nullptr : bson_copy(doc))) {}

bson bson::view_of(const bson& owner, const uint8_t* data, uint32_t length) {
    return view_of(owner._raw, data, length);
}

bson bson::view_of(std::shared_ptr<const void> owner, const uint8_t* data, uint32_t length) {
    auto holder = std::allocate_shared<view>(recycling_allocator<view>());
    if (data == nullptr || !bson_init_static(&holder->doc, data, length)) return bson();
    holder->owner = std::move(owner);
    bson b;
    b._raw = std::shared_ptr<void>(holder, &holder->doc);
    return b;
}

} // namespace vantel
