pellar_add_gtest(NAME vantel_core_tests PREFIX vantel
  SOURCES value_types_test.cpp packet_test.cpp mailman_test.cpp spinner_test.cpp
    gateway_port_test.cpp block_pool_test.cpp
  LIBS vantel_testing)

pellar_add_gtest(NAME vantel_log_tests PREFIX vantel
  SOURCES log_test.cpp
  LIBS vantel pellar_test_support)
add_dependencies(vantel_log_tests vanteld)
