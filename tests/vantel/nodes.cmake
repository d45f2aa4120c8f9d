# Node, discovery and gateway tests.
pellar_add_gtest(NAME vantel_node_tests PREFIX vantel
  SOURCES node_info_test.cpp node_test.cpp discovery_test.cpp gateway_test.cpp node_gone_test.cpp
  LIBS vantel_testing)

# The built programs as child processes on the fixed bus port.
pellar_add_gtest(NAME vantel_program_tests PREFIX vantel
  SOURCES programs_test.cpp
  LIBS vantel_testing pellar_test_support
  GATEWAY_PORT TIMEOUT 30)
add_dependencies(vantel_program_tests vanteld vantel_pub vantel_sub)
