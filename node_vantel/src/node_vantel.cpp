// The add-on module "node_vantel".

#include "nodejs_vantel_node.hpp"

namespace {

napi_value InitAll(napi_env env, napi_value exports) {
    return nodejs_vantel_node::NodeJSVantelNode::Init(env, exports);
}

} // namespace

NAPI_MODULE(node_vantel, InitAll)
