# The hash map's peers: absl::flat_hash_map (with its hash library), and
# std::unordered_map. The map's header sits in the system layer, which the
# host library does not build; the header itself needs only core and alloc.
target_include_directories(hbench-${n} PRIVATE ${VESK_LIB}/std/include ${CMAKE_SOURCE_DIR}/host)
find_package(absl QUIET)
if(absl_FOUND)
  target_link_libraries(hbench-${n} PRIVATE absl::flat_hash_map absl::hash)
  target_compile_definitions(hbench-${n} PRIVATE VESK_HAVE_ABSL)
endif()
