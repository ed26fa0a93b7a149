# Freestanding C++20 against musl: no libstdc++ or libsupc++ at link time, only
# the header-only parts of the C++ library, with libstdc++'s configuration
# adjusted for musl by the compat directory.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "the musl build uses g++ (found ${CMAKE_CXX_COMPILER_ID})")
endif()

set(MUSL_INC /usr/include/x86_64-linux-musl)
set(MUSL_LIB /usr/lib/x86_64-linux-musl)
set(MUSL_LOADER /lib/ld-musl-x86_64.so.1)
# zlib inflates compressed debug sections; its static library links into the
# shared object, and the version script keeps its symbols local.
set(ZLIB_A /usr/lib/x86_64-linux-gnu/libz.a)
# libiberty's C++ demangler (package libiberty-dev) names the frames of C++
# programs in backtraces; it links in the same way.
set(IBERTY_A /usr/lib/x86_64-linux-gnu/libiberty.a)
foreach(f ${MUSL_INC}/stdio.h ${MUSL_LIB}/libc.so ${ZLIB_A} /usr/include/zlib.h ${IBERTY_A})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: run scripts/deps.sh")
  endif()
endforeach()

string(REGEX REPLACE "\\..*" "" GCC_MAJOR ${CMAKE_CXX_COMPILER_VERSION})
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE GCC_INC OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(f crtbeginS.o crtendS.o crtbegin.o crtend.o libgcc.a libgcc_eh.a)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${f}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "[.]" "_" var ${f})
  set(GCC_${var} ${path})
endforeach()

add_library(vesk_musl_flags INTERFACE)
target_compile_options(vesk_musl_flags INTERFACE
  -std=c++20 -fexceptions -fno-rtti -nostdinc
  "SHELL:-isystem ${CMAKE_SOURCE_DIR}/compat"
  "SHELL:-isystem /usr/include/c++/${GCC_MAJOR}"
  "SHELL:-isystem /usr/include/x86_64-linux-gnu/c++/${GCC_MAJOR}"
  "SHELL:-isystem ${MUSL_INC}"
  "SHELL:-isystem ${GCC_INC}")
set(CMAKE_CXX_EXTENSIONS OFF)

# zlib's two headers, alone in a directory of their own: the C library's
# directory /usr/include belongs to glibc and is not on the musl build's path.
set(ZLIB_INC ${CMAKE_BINARY_DIR}/zlib-include)
file(MAKE_DIRECTORY ${ZLIB_INC})
foreach(h zlib.h zconf.h)
  file(CREATE_LINK /usr/include/${h} ${ZLIB_INC}/${h} SYMBOLIC)
endforeach()

# The unwinder: gcc's libgcc_eh.a, linked into the shared object. Its functions
# are hidden, so the build links a copy in which those that programs call are
# renamed __vesk_unwinder_<name>; library/panic_unwind/src/unwinder.cpp exports
# them under their own names. The functions it looks up that musl lacks
# (_dl_find_object, __pthread_key_create) are the library's own, and its calls
# to its entry search (_Unwind_Find_FDE) go through the library's cache
# (--wrap in the link below; library/std/src/sys/unix/unwind_shim.cpp).
set(VESK_UNWIND_EXPORTS RaiseException Resume Backtrace GetIP GetIPInfo GetGR SetGR SetIP
  FindEnclosingFunction)
set(VESK_UNWIND_A ${CMAKE_BINARY_DIR}/unwind/libvesk_unwind.a)
set(renames)
foreach(n ${VESK_UNWIND_EXPORTS})
  list(APPEND renames --redefine-sym _Unwind_${n}=__vesk_unwinder_${n})
endforeach()
add_custom_command(OUTPUT ${VESK_UNWIND_A}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/unwind
  COMMAND ${CMAKE_OBJCOPY} ${renames} ${GCC_libgcc_eh_a} ${VESK_UNWIND_A}
  DEPENDS ${GCC_libgcc_eh_a} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Renaming the unwinder's entry points" VERBATIM)
add_custom_target(vesk_unwind_archive DEPENDS ${VESK_UNWIND_A})

set(MUSL_START ${MUSL_LIB}/crti.o ${GCC_crtbeginS_o})
set(MUSL_END ${MUSL_LIB}/libc.so ${GCC_libgcc_a} ${GCC_crtendS_o} ${MUSL_LIB}/crtn.o)

# The units that start-up, a first print and the exit run through (callgrind
# on the static hello-world names them), or the first thread and the first
# allocation, come first in the shared object and
# in the static archive's joined object, so that their code and read-only
# data sit together (in a static program next to the program's own code): a
# program faults in fewer pages when it starts and unmaps fewer when it ends
# (about 4% of a static hello-world's run). A unit missing here
# only costs that; one that no longer exists matches nothing.
set(VESK_STARTUP_UNITS
  std/src/rt/mod std/src/sys/unix/rt std/src/sys/unix/stack_overflow std/src/sys_common/thread_info
  std/src/thread/mod std/src/sys/unix/stdio std/src/sys_common/backtrace std/src/panicking core/src/fmt/mod
  std/src/io/stdio std/src/sys_common/once/futex std/src/sys_common/remutex std/src/sys/unix/thread
  std/src/sys/unix/thread_local_dtor std/src/sys/unix/thread_local_key std/src/alloc alloc/src/ffi/c_str
  alloc/src/raw_vec std/src/env std/src/sys/unix/env)
# The object files of the targets: the start-up units first, in the order
# of the list (the most used first), then the rest.
function(vesk_startup_first out)
  set(first)
  foreach(unit ${VESK_STARTUP_UNITS})
    set(pattern "/library/${unit}\\.cpp\\.o$")
    foreach(o ${ARGN})
      list(APPEND first $<FILTER:$<TARGET_OBJECTS:${o}>,INCLUDE,${pattern}>)
    endforeach()
  endforeach()
  list(JOIN VESK_STARTUP_UNITS "|" units)
  set(pattern "/library/(${units})\\.cpp\\.o$")
  set(rest)
  foreach(o ${ARGN})
    list(APPEND rest $<FILTER:$<TARGET_OBJECTS:${o}>,EXCLUDE,${pattern}>)
  endforeach()
  set(${out} ${first} ${rest} PARENT_SCOPE)
endfunction()

# The shared object: musl only, the unwinder inside, every missing symbol an
# error, the library's own references bound to its own definitions except
# those to the data in the dynamic list. Code and read-only data share one
# segment (noseparate-code): the loader maps two segments instead of four at
# every program start.
# Data stays preemptible unless BIND_LOCAL names it: a program built with
# -fPIE holds copies of the exported data it reads (the panic count, type
# tags), and the library must use those same copies. cmake/dynamic-list.sh
# makes the list from the objects.
function(vesk_shared_library name)
  cmake_parse_arguments(L "" "VERSION_SCRIPT;BIND_LOCAL" "OBJECTS;LIBS" ${ARGN})
  vesk_startup_first(objs ${L_OBJECTS})
  set(list ${CMAKE_BINARY_DIR}/${name}.dynamic-list)
  set(script ${CMAKE_SOURCE_DIR}/cmake/dynamic-list.sh)
  set(layer_objs)
  foreach(o ${L_OBJECTS})
    list(APPEND layer_objs $<TARGET_OBJECTS:${o}>)
  endforeach()
  add_custom_command(OUTPUT ${list}
    COMMAND bash ${script} ${list} ${L_BIND_LOCAL} ${layer_objs}
    DEPENDS ${script} ${L_BIND_LOCAL} ${layer_objs}
    COMMENT "Making the dynamic list of ${name}"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name}_dynamic_list DEPENDS ${list})
  add_library(${name} SHARED ${objs})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX
    LINK_DEPENDS "${L_VERSION_SCRIPT};${VESK_UNWIND_A};${list}")
  add_dependencies(${name} vesk_unwind_archive ${name}_dynamic_list)
  target_link_options(${name} PRIVATE -nostdlib -Wl,-z,defs -Wl,-z,now -Wl,-z,noseparate-code
    -Wl,--dynamic-list=${list} -Wl,--version-script=${L_VERSION_SCRIPT} -Wl,--gc-sections
    -Wl,--wrap=_Unwind_Find_FDE ${MUSL_START})
  target_link_libraries(${name} PRIVATE
    ${L_LIBS} ${VESK_UNWIND_A} ${MUSL_END})
endfunction()

# A program linked against libvesk.so and musl.
function(vesk_program name)
  cmake_parse_arguments(P "" "" "SOURCES" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE vesk_program)
  target_compile_options(${name} PRIVATE -fPIE ${VESK_WARNINGS})
  target_link_options(${name} PRIVATE -nostdlib -pie
    -Wl,-dynamic-linker,${MUSL_LOADER} ${MUSL_LIB}/Scrt1.o ${MUSL_START})
  target_link_libraries(${name} PRIVATE vesk ${MUSL_END})
endfunction()

# A program linked against libvesk.so without PIC: the linker copies into it
# every library datum its code or read-only records name (a copy relocation),
# the vtables of the type-information classes included.
function(vesk_nopie_program name)
  cmake_parse_arguments(P "" "" "SOURCES" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE vesk_program)
  target_compile_options(${name} PRIVATE -fno-pie ${VESK_WARNINGS})
  target_link_options(${name} PRIVATE -nostdlib -no-pie
    -Wl,-dynamic-linker,${MUSL_LOADER} ${MUSL_LIB}/crt1.o ${MUSL_LIB}/crti.o ${GCC_crtbegin_o})
  target_link_libraries(${name} PRIVATE vesk ${MUSL_LIB}/libc.so ${GCC_libgcc_a} ${GCC_crtend_o}
    ${MUSL_LIB}/crtn.o)
endfunction()

# The static archive: the same objects and the same link inputs as the shared
# object, joined into one relocatable object whose only global names are the
# shared object's exports (cmake/static-archive.sh says why). It reads the
# shared object's export list, so it is made after it.
set(MUSL_STATIC_START ${MUSL_LIB}/crt1.o ${MUSL_LIB}/crti.o ${GCC_crtbegin_o})
set(MUSL_STATIC_END ${MUSL_LIB}/libc.a ${GCC_libgcc_a} ${GCC_crtend_o} ${MUSL_LIB}/crtn.o)

function(vesk_static_library name)
  cmake_parse_arguments(L "" "SHARED;OUTPUT" "OBJECTS;LIBS" ${ARGN})
  vesk_startup_first(objs ${L_OBJECTS})
  set(script ${CMAKE_SOURCE_DIR}/cmake/static-archive.sh)
  add_custom_command(OUTPUT ${L_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E env LD=${CMAKE_LINKER} OBJCOPY=${CMAKE_OBJCOPY} NM=${CMAKE_NM}
      AR=${CMAKE_AR} CC=${CMAKE_C_COMPILER}
      bash ${script} ${L_OUTPUT} $<TARGET_FILE:${L_SHARED}> ${MUSL_LIB}/libc.a
      ${objs} ${L_LIBS} ${VESK_UNWIND_A} ${GCC_libgcc_a}
    DEPENDS ${script} ${L_SHARED} ${objs} ${L_LIBS} ${VESK_UNWIND_A}
    COMMENT "Making the static archive ${name}"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${L_OUTPUT})
endfunction()

# A program linked with -static against libvesk.a and musl's libc.a. gcc
# leaves out --eh-frame-hdr in a static link (it expects the start files to
# register the program's unwind tables); the unwinder inside the library
# finds them through that header, so the link asks for it. Code and read-only
# data share one segment, as in the shared object: a static program starts
# faster with fewer pieces to map and fault in.
function(vesk_static_program name)
  cmake_parse_arguments(P "" "" "SOURCES" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE vesk_program)
  target_compile_options(${name} PRIVATE -fPIE ${VESK_WARNINGS})
  target_link_options(${name} PRIVATE -nostdlib -static -Wl,--eh-frame-hdr -Wl,-z,noseparate-code
    ${MUSL_STATIC_START})
  target_link_libraries(${name} PRIVATE ${VESK_STATIC_A} ${MUSL_STATIC_END})
  add_dependencies(${name} vesk_static)
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${VESK_STATIC_A})
endfunction()
