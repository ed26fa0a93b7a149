# The core and alloc layers, unchanged, as a static library for the host C
# library, plus a shim that supplies the allocation entry points over malloc
# and a panic handler that prints the message and aborts. Fuzz targets and
# benchmarks against peer libraries link it.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
option(VESK_SANITIZE "Build with ASan and UBSan (and libFuzzer targets)" OFF)

add_library(vesk_host STATIC ${CORE_SRCS} ${ALLOC_SRCS} host/shim.cpp)
target_include_directories(vesk_host PUBLIC ${VESK_CORE_INC} ${VESK_ALLOC_INC})
target_compile_options(vesk_host PRIVATE ${VESK_WARNINGS} -fno-rtti)
target_compile_definitions(vesk_host PRIVATE VESK_BUILDING_LIBRARY)
if(VESK_SANITIZE)
  target_compile_options(vesk_host PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(vesk_host PUBLIC -fsanitize=address,undefined)
endif()

find_package(benchmark QUIET)
file(GLOB HOST_BENCH_SRCS CONFIGURE_DEPENDS bench/host/*.cpp)
if(benchmark_FOUND)
  foreach(src ${HOST_BENCH_SRCS})
    get_filename_component(n ${src} NAME_WE)
    add_executable(hbench-${n} ${src})
    target_link_libraries(hbench-${n} PRIVATE vesk_host benchmark::benchmark)
    target_include_directories(hbench-${n} PRIVATE bench/host)
    # A benchmark's own peers (extra libraries) come from bench/host/<name>.cmake.
    if(EXISTS ${CMAKE_SOURCE_DIR}/bench/host/${n}.cmake)
      include(${CMAKE_SOURCE_DIR}/bench/host/${n}.cmake)
    endif()
  endforeach()
endif()

if(VESK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  file(GLOB FUZZ_SRCS CONFIGURE_DEPENDS fuzz/*.cpp)
  foreach(src ${FUZZ_SRCS})
    get_filename_component(n ${src} NAME_WE)
    add_executable(fuzz-${n} ${src})
    target_link_libraries(fuzz-${n} PRIVATE vesk_host)
    target_compile_options(fuzz-${n} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz-${n} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()
