# Every third-party library the SDK uses, found once for the whole tree.
# scripts/setup.sh installs the Debian packages that provide them.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Protobuf REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(spdlog REQUIRED)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
find_package(nlohmann_json 3 REQUIRED)
if(YX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(YX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
# Phone numbers (the phone module's, src/contacts/module): Debian's libphonenumber
# ships no CMake or pkg-config package.
# Its headers use abseil's containers and its generated classes our protobuf.
find_path(PHONENUMBER_INCLUDE_DIR phonenumbers/phonenumberutil.h REQUIRED)
find_library(PHONENUMBER_LIBRARY phonenumber REQUIRED)
if(NOT TARGET PhoneNumber::PhoneNumber)
  add_library(PhoneNumber::PhoneNumber UNKNOWN IMPORTED)
  set_target_properties(PhoneNumber::PhoneNumber PROPERTIES
    IMPORTED_LOCATION ${PHONENUMBER_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${PHONENUMBER_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES protobuf::libprotobuf)
endif()
# Call statistics utilities: HTTP requests and the tinted image.
find_package(CURL REQUIRED)
if(NOT TARGET PkgConfig::VIPS)
  pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
endif()
