# The layers that need no system layer (core, alloc, demangle), unchanged, as a
# static library for the host C library, plus a shim that supplies the allocation entry points over malloc
# and a panic handler that prints the message and aborts. Fuzz targets and
# benchmarks against peer libraries link it.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
option(VESK_SANITIZE "Build with ASan and UBSan (and libFuzzer targets)" OFF)

add_library(vesk_host STATIC ${CORE_SRCS} ${ALLOC_SRCS} ${DEMANGLE_SRCS} host/shim.cpp)
target_include_directories(vesk_host PUBLIC ${VESK_CORE_INC} ${VESK_ALLOC_INC} ${VESK_DEMANGLE_INC})
target_include_directories(vesk_host PRIVATE ${VESK_LIB}/core/src ${VESK_LIB}/demangle/src)
target_compile_options(vesk_host PRIVATE ${VESK_WARNINGS} -fno-rtti)
target_compile_definitions(vesk_host PRIVATE VESK_BUILDING_LIBRARY)
# The C++ demangler of the demangle layer (package libiberty-dev).
target_link_libraries(vesk_host PUBLIC /usr/lib/x86_64-linux-gnu/libiberty.a)
if(VESK_SANITIZE)
  # No report may be survived: without -fno-sanitize-recover a UBSan report
  # only prints, and the fuzzer goes on as if nothing happened.
  target_compile_options(vesk_host PUBLIC -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  target_link_options(vesk_host PUBLIC -fsanitize=address,undefined -fno-sanitize-recover=all)
  # Coverage feedback from the library's own code, not just the fuzz targets'.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(vesk_host PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endif()

find_package(benchmark QUIET)
file(GLOB HOST_BENCH_SRCS CONFIGURE_DEPENDS bench/host/*.cpp)
# Benchmarks are measured without sanitizers; the sanitizer build is for fuzzing.
if(benchmark_FOUND AND NOT VESK_SANITIZE)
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
  # Peer libraries of single benchmarks.
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND AND TARGET hbench-utf8)
    pkg_check_modules(GLIB QUIET IMPORTED_TARGET glib-2.0)
    if(TARGET PkgConfig::GLIB)
      target_link_libraries(hbench-utf8 PRIVATE PkgConfig::GLIB)
      target_compile_definitions(hbench-utf8 PRIVATE VESK_HAVE_GLIB)
    endif()
  endif()
  find_library(DOUBLE_CONVERSION_LIB double-conversion)
  if(DOUBLE_CONVERSION_LIB AND TARGET hbench-float)
    target_link_libraries(hbench-float PRIVATE ${DOUBLE_CONVERSION_LIB})
    target_compile_definitions(hbench-float PRIVATE VESK_HAVE_DOUBLE_CONVERSION)
  endif()
  find_package(fmt QUIET)
  if(fmt_FOUND AND TARGET hbench-string)
    target_link_libraries(hbench-string PRIVATE fmt::fmt)
  endif()
endif()

if(VESK_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  file(GLOB FUZZ_SRCS CONFIGURE_DEPENDS fuzz/*.cpp)
  foreach(src ${FUZZ_SRCS})
    get_filename_component(n ${src} NAME_WE)
    add_executable(fuzz-${n} ${src})
    target_link_libraries(fuzz-${n} PRIVATE vesk_host)
    target_compile_options(fuzz-${n} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz-${n} PRIVATE -fsanitize=fuzzer)
    # A target that needs sources beyond the host library names them in fuzz/<name>.cmake.
    if(EXISTS ${CMAKE_SOURCE_DIR}/fuzz/${n}.cmake)
      include(${CMAKE_SOURCE_DIR}/fuzz/${n}.cmake)
    endif()
  endforeach()
  # Targets that must fail, one per kind of sanitizer report: fuzz/run.sh
  # runs them first and expects each run to fail with its report.
  file(GLOB CANARY_SRCS CONFIGURE_DEPENDS fuzz/canary/*.cpp)
  foreach(src ${CANARY_SRCS})
    get_filename_component(n ${src} NAME_WE)
    add_executable(canary-${n} ${src})
    target_link_libraries(canary-${n} PRIVATE vesk_host)
    target_compile_options(canary-${n} PRIVATE -fsanitize=fuzzer)
    target_link_options(canary-${n} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()
