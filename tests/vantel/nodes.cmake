# Node, discovery and gateway tests.
pellar_add_gtest(NAME vantel_node_tests PREFIX vantel
  SOURCES node_info_test.cpp node_test.cpp discovery_test.cpp gateway_test.cpp
  LIBS vantel_testing)
