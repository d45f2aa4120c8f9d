# Nodes, discovery, links, endpoints and the gateway.
set(VANTEL_NODE_SOURCES
  src/node/node_info.cpp
  src/node/node_impl.cpp
  src/node/node_discovery.cpp
  src/node/node_table.cpp
  src/node/link_interest.cpp
  src/node/record_gate.cpp
  src/node/node_gateway.cpp
  src/node/gateway_rejoin.cpp
  src/node/local_gateway.cpp
  src/node/hop_stamp.cpp
  src/node/remote_node.cpp
  src/node/publisher_impl.cpp
  src/node/subscriber_impl.cpp
  src/node/service_impl.cpp
)
