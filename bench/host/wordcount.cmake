# The word count needs the hash map's header (system layer; core and alloc
# underneath).
target_include_directories(hbench-${n} PRIVATE ${VESK_LIB}/std/include ${CMAKE_SOURCE_DIR}/host)
