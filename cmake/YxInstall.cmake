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
install(TARGETS yxsdk_media yxsdk_call yxsdk_phone yxsdk_http yxsdk_keychain LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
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

# The .pc file names the prefix it is installed into as an absolute, clean path
# (hosts put `pkg-config --variable=libdir yxsdk` into their RUNPATH, where a
# relative or dotted path would be resolved against whatever folder they run
# in): written when it is installed, so that `cmake --install --prefix` and
# DESTDIR give the prefix of that install. A prefix moved after its install is
# found from the file's own place with `pkg-config --define-prefix`.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(YX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(YX_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(YX_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}/yxsdk")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/yxsdk.pc.in ${PROJECT_BINARY_DIR}/yxsdk.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/yxsdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
else()
  set(YX_PC_PREFIX "@YX_PC_PREFIX@")  # filled in by the install
  set(YX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(YX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/yxsdk")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/yxsdk.pc.in ${PROJECT_BINARY_DIR}/yxsdk.pc.in @ONLY)
  set(yx_pc_code "set(yx_pc_build [[${PROJECT_BINARY_DIR}]])
set(yx_pc_dir [[${CMAKE_INSTALL_LIBDIR}/pkgconfig]])
")
  string(APPEND yx_pc_code [[
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE YX_PC_PREFIX)
string(REGEX REPLACE "(.)/+$" "\\1" YX_PC_PREFIX "${YX_PC_PREFIX}")
configure_file("${yx_pc_build}/yxsdk.pc.in" "${yx_pc_build}/yxsdk.pc" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${yx_pc_dir}" TYPE FILE
  FILES "${yx_pc_build}/yxsdk.pc")
]])
  install(CODE "${yx_pc_code}" COMPONENT development)
endif()
