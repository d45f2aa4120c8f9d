pellar_add_gtest(NAME vantel_core_tests PREFIX vantel
  SOURCES value_types_test.cpp
  LIBS vantel_testing)
