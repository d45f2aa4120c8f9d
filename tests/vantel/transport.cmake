# Transport tests: all over real loopback sockets on ports chosen by the system.
pellar_add_gtest(NAME vantel_tcp_socket_tests PREFIX vantel
  SOURCES tcp_socket_test.cpp LIBS vantel_testing)
pellar_add_gtest(NAME vantel_dynamic_circular_buffer_tests PREFIX vantel
  SOURCES dynamic_circular_buffer_test.cpp LIBS vantel_testing)
pellar_add_gtest(NAME vantel_tcp_input_channel_tests PREFIX vantel
  SOURCES tcp_input_channel_test.cpp LIBS vantel_testing)
pellar_add_gtest(NAME vantel_tcp_output_channel_tests PREFIX vantel
  SOURCES tcp_output_channel_test.cpp LIBS vantel_testing)
pellar_add_gtest(NAME vantel_tcp_transport_tests PREFIX vantel
  SOURCES tcp_transport_test.cpp LIBS vantel_testing)
pellar_add_gtest(NAME vantel_tcp_server_tests PREFIX vantel
  SOURCES tcp_server_test.cpp LIBS vantel_testing)
pellar_add_gtest(NAME vantel_tcp_thread_tests PREFIX vantel
  SOURCES tcp_thread_test.cpp LIBS vantel_testing)
pellar_add_gtest(NAME vantel_local_socket_tests PREFIX vantel
  SOURCES local_socket_test.cpp LIBS vantel_testing)
