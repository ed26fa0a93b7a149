# The address parser and printers are platform-neutral code of the system
# layer; they build on the host as they are.
target_sources(fuzz-net_parse PRIVATE ${CMAKE_SOURCE_DIR}/library/std/src/net/parser.cpp
  ${CMAKE_SOURCE_DIR}/library/std/src/net/ip_addr.cpp)
target_include_directories(fuzz-net_parse PRIVATE ${CMAKE_SOURCE_DIR}/library/std/include
  ${CMAKE_SOURCE_DIR}/library/std/src)
