# The hash map's header sits in the system layer (it needs only core and
# alloc); the host stand-in for the key draw is in host/.
target_include_directories(fuzz-hash_map PRIVATE ${CMAKE_SOURCE_DIR}/library/std/include ${CMAKE_SOURCE_DIR}/host)
