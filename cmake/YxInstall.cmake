# Install rules: libyxsdk.so (SONAME libyxsdk.so.0.<minor>) and the public headers
# (with the generated YXVersion.h), with a CMake
# package (find_package(YXSDK) gives YXSDK::yxsdk) and a pkg-config file (yxsdk).
# Headers go to <includedir>/yxsdk, so that their short names (<YXKeys.h>,
# <yx/Value.h>) never meet another library's in a shared include folder.
include(CMakePackageConfigHelpers)

set(yx_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/YXSDK)

install(TARGETS yxsdk_shared EXPORT YXSDKTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
# The modules go beside the library, where the library looks for them.
install(TARGETS yxsdk_media yxsdk_call yxsdk_phone LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/yxsdk
  COMPONENT development FILES_MATCHING PATTERN "*.h")
install(FILES ${YX_GENERATED_INCLUDE}/YXVersion.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/yxsdk
  COMPONENT development)
install(EXPORT YXSDKTargets NAMESPACE YXSDK:: DESTINATION ${yx_cmake_dir} COMPONENT development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/YXSDKConfig.cmake.in
  ${PROJECT_BINARY_DIR}/YXSDKConfig.cmake INSTALL_DESTINATION ${yx_cmake_dir})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/YXSDKConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/YXSDKConfig.cmake ${PROJECT_BINARY_DIR}/YXSDKConfigVersion.cmake
  DESTINATION ${yx_cmake_dir} COMPONENT development)

# The .pc file finds its prefix from its own place, so an install moved or made
# with `cmake --install --prefix` stays usable.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(YX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(YX_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(YX_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}/yxsdk")
else()
  file(RELATIVE_PATH yx_pc_up "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  set(YX_PC_PREFIX "\${pcfiledir}/${yx_pc_up}")
  set(YX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(YX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/yxsdk")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/yxsdk.pc.in ${PROJECT_BINARY_DIR}/yxsdk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/yxsdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)
