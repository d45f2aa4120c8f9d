# Node, discovery and gateway tests.
pellar_add_gtest(NAME vantel_node_tests PREFIX vantel
  SOURCES node_info_test.cpp node_table_test.cpp node_test.cpp discovery_test.cpp gateway_test.cpp
    node_gone_test.cpp topology_test.cpp
  LIBS vantel_testing)
# The same cases with every link over TCP, as with VANTEL_TCP_ONLY=1 (links to the local
# door are what the cases above use).
gtest_discover_tests(vantel_node_tests TEST_PREFIX "vantel.tcp_only." DISCOVERY_TIMEOUT 30
  PROPERTIES TIMEOUT 60 ENVIRONMENT VANTEL_TCP_ONLY=1)

# The built programs as child processes on the fixed bus port.
pellar_add_gtest(NAME vantel_program_tests PREFIX vantel
  SOURCES programs_test.cpp
  LIBS vantel_testing pellar_test_support
  GATEWAY_PORT TIMEOUT 30)
add_dependencies(vantel_program_tests vanteld vantel_pub vantel_sub)

# Programs of an earlier release against this gateway; skipped without such a build. Those
# programs join port 8374 whatever the build's test port; the test takes that port's lock
# itself once it knows it will run.
set(PELLAR_PREVIOUS_BUILD_DIR "" CACHE PATH "Build tree of an earlier release, for the mixed-version test")
pellar_add_gtest(NAME vantel_mixed_version_tests PREFIX vantel
  SOURCES mixed_versions_test.cpp
  LIBS vantel_testing pellar_test_support
  TIMEOUT 300)
target_compile_definitions(vantel_mixed_version_tests PRIVATE PELLAR_PREVIOUS_BUILD_DIR="${PELLAR_PREVIOUS_BUILD_DIR}")
add_dependencies(vantel_mixed_version_tests vanteld)
