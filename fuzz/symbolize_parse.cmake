# The object reader and DWARF parser need only the heap layer and zlib, so
# they build on the host as they are.
target_sources(fuzz-symbolize_parse PRIVATE ${CMAKE_SOURCE_DIR}/library/backtrace/src/symbolize/elf.cpp
  ${CMAKE_SOURCE_DIR}/library/backtrace/src/symbolize/dwarf.cpp
  ${CMAKE_SOURCE_DIR}/library/backtrace/src/symbolize/line_program.cpp)
target_include_directories(fuzz-symbolize_parse PRIVATE ${CMAKE_SOURCE_DIR}/library/backtrace/src)
target_link_libraries(fuzz-symbolize_parse PRIVATE z)
