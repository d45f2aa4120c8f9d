find_program(PELLAR_FLOCK flock REQUIRED)
# Two build trees given different ports run their gateway tests side by side.
set(PELLAR_TEST_GATEWAY_PORT 8374 CACHE STRING "Gateway port (VANTEL_PORT) of the tests that run a gateway")
set(PELLAR_GATEWAY_LOCK_COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/with_gateway_lock.sh
  /tmp/pellar-gateway-${PELLAR_TEST_GATEWAY_PORT}.lock)
set(PELLAR_GATEWAY_TEST_PROPERTIES
  RESOURCE_LOCK gateway_port ENVIRONMENT VANTEL_PORT=${PELLAR_TEST_GATEWAY_PORT})
# pellar_add_gtest(NAME <target> PREFIX <ctest prefix> SOURCES ... LIBS ... [GATEWAY_PORT])
# One CTest name per case. GATEWAY_PORT serialises tests that need the gateway port.
function(pellar_add_gtest)
  cmake_parse_arguments(T "GATEWAY_PORT" "NAME;PREFIX;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # The shared waiting helpers (support/wait.hpp, support/bus_wait.hpp) are headers only.
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${T_NAME} PRIVATE
    PELLAR_BUILD_DIR="${CMAKE_BINARY_DIR}" PELLAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_GATEWAY_PORT)
    list(APPEND props ${PELLAR_GATEWAY_TEST_PROPERTIES})
    # The resource lock orders tests of one ctest run; the file lock also keeps two runs
    # on one machine (two build trees) off the port at the same time.
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${PELLAR_GATEWAY_LOCK_COMMAND}")
  endif()
  gtest_discover_tests(${T_NAME} TEST_PREFIX "${T_PREFIX}." DISCOVERY_TIMEOUT 30 PROPERTIES ${props})
endfunction()
