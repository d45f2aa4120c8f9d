# Nodes, discovery, links, endpoints and the gateway.
set(VANTEL_NODE_SOURCES
  src/node_info.cpp
  src/node_impl.cpp
  src/node_discovery.cpp
  src/node_table.cpp
  src/link_interest.cpp
  src/record_gate.cpp
  src/node_gateway.cpp
  src/gateway_rejoin.cpp
  src/remote_node.cpp
  src/publisher_impl.cpp
  src/subscriber_impl.cpp
  src/service_impl.cpp
)
