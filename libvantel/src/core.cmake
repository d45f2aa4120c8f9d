# Value types, packets, in-process routing and the spinner.
set(VANTEL_CORE_SOURCES
  src/result.cpp
  src/gateway_port.cpp
  src/bson.cpp
  src/topic.cpp
  src/crc.cpp
  src/diagnostics.cpp
  src/log.cpp
  src/document_binding.cpp
  src/packet.cpp
  src/mailbox.cpp
  src/mailman.cpp
  src/spinett.cpp
  src/spinner_impl.cpp
  src/spinner.cpp
  src/work_signal.cpp
)
