# Value types, packets, in-process routing and the spinner.
set(VANTEL_CORE_SOURCES
  src/result.cpp
  src/bson.cpp
  src/topic.cpp
  src/crc.cpp
)
