include(CMakePackageConfigHelpers)

install(TARGETS vesknet EXPORT VeskNetTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/VeskNet DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT VeskNetTargets NAMESPACE VeskNet:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VeskNet)

configure_package_config_file(cmake/VeskNetConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VeskNetConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VeskNet)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VeskNetConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VeskNetConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VeskNetConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VeskNet)

# The .pc file finds the prefix from its own location, so an installed tree can be moved.
file(RELATIVE_PATH VESKNET_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
# A host linked through pkg-config finds the library at run time by an rpath to the installed
# libdir, unless that is a directory the dynamic loader searches anyway.
set(VESKNET_PC_RPATH " -Wl,-rpath,\${libdir}")
if("${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  set(VESKNET_PC_RPATH "")
endif()
configure_file(cmake/vesknet.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vesknet.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vesknet.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
