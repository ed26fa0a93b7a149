include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The installed shared object carries no debugging sections: they go to a
# separate, compressed file beside it, <libdir>/.debug/libvesk.so.debug,
# which the stripped object names through .gnu_debuglink and which the
# library's symbolizer finds there for any prefix. For a /usr install the
# same file is also reached by build id, under /usr/lib/debug/.build-id/.
set(VESK_SPLIT_DIR ${CMAKE_BINARY_DIR}/split)
add_custom_command(OUTPUT ${VESK_SPLIT_DIR}/libvesk.so ${VESK_SPLIT_DIR}/.debug/libvesk.so.debug
    ${VESK_SPLIT_DIR}/build-id
  COMMAND ${CMAKE_COMMAND} -E env OBJCOPY=${CMAKE_OBJCOPY} READELF=${CMAKE_READELF}
    bash ${CMAKE_SOURCE_DIR}/cmake/split-debug.sh $<TARGET_FILE:vesk> ${VESK_SPLIT_DIR}
  DEPENDS vesk ${CMAKE_SOURCE_DIR}/cmake/split-debug.sh
  COMMENT "Splitting the debugging information off libvesk.so" VERBATIM)
add_custom_target(vesk_split_debug ALL DEPENDS ${VESK_SPLIT_DIR}/libvesk.so)

install(PROGRAMS ${VESK_SPLIT_DIR}/libvesk.so DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${VESK_SPLIT_DIR}/.debug/libvesk.so.debug DESTINATION ${CMAKE_INSTALL_LIBDIR}/.debug)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(VESK_DEBUG_LINK_TARGET ${CMAKE_INSTALL_LIBDIR}/.debug/libvesk.so.debug)
else()
  # From /usr/lib/debug/.build-id/ab/ four levels up is /usr.
  set(VESK_DEBUG_LINK_TARGET ../../../../${CMAKE_INSTALL_LIBDIR}/.debug/libvesk.so.debug)
endif()
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    file(STRINGS \"${VESK_SPLIT_DIR}/build-id\" _vesk_id)
    if(_vesk_id)
      set(_vesk_link \"\$ENV{DESTDIR}/usr/lib/debug/.build-id/\${_vesk_id}\")
      get_filename_component(_vesk_dir \"\${_vesk_link}\" DIRECTORY)
      file(MAKE_DIRECTORY \"\${_vesk_dir}\")
      message(STATUS \"Installing: \${_vesk_link}\")
      file(CREATE_LINK \"${VESK_DEBUG_LINK_TARGET}\" \"\${_vesk_link}\" SYMBOLIC)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"/usr/lib/debug/.build-id/\${_vesk_id}\")
    endif()
  endif()")
install(FILES ${VESK_STATIC_A} DESTINATION ${CMAKE_INSTALL_LIBDIR})

foreach(layer core alloc std_detect demangle panic_unwind std backtrace)
  install(DIRECTORY ${VESK_LIB}/${layer}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/compat/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vesk/compat)
configure_file(${CMAKE_SOURCE_DIR}/cmake/vesk.pc.in ${CMAKE_BINARY_DIR}/vesk.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vesk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
configure_file(${CMAKE_SOURCE_DIR}/cmake/vesk-config.cmake.in ${CMAKE_BINARY_DIR}/vesk-config.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/vesk-config-version.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/vesk-config.cmake ${CMAKE_BINARY_DIR}/vesk-config-version.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vesk)
