pellar_add_gtest(NAME vantel_core_tests PREFIX vantel
  SOURCES value_types_test.cpp packet_test.cpp mailman_test.cpp spinner_test.cpp
    gateway_port_test.cpp
  LIBS vantel_testing)
