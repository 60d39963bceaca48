# Install rules, the exported CMake package ixo::ixo, the pkg-config file, CPack's .deb and their tests.
#
# The build's own ixo_lib links the OBJECT libraries and carries the project's warning
# flags and source include path, none of which belong in an installed package. The
# package therefore gets its own static library, ixo_package (OUTPUT_NAME ixo, EXPORT_NAME
# ixo), archived from the same object files, whose only usage requirements are the public
# include directory, C++20 and the thread library: a self-contained exported target.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
find_package(Threads REQUIRED)

# The public headers are on the include path of every target of the build.
target_include_directories(ixo_options INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)

add_library(ixo_package STATIC
  $<TARGET_OBJECTS:ixo_support> $<TARGET_OBJECTS:ixo_engine> $<TARGET_OBJECTS:ixo_filters> $<TARGET_OBJECTS:ixo_archive>)
set_target_properties(ixo_package PROPERTIES
  OUTPUT_NAME ixo
  EXPORT_NAME ixo
  LINKER_LANGUAGE CXX
  ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/package)
target_include_directories(ixo_package INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(ixo_package INTERFACE cxx_std_20)
target_link_libraries(ixo_package INTERFACE Threads::Threads)
set(ixo_package_link_flags "")
if(IXO_SANITIZE)
  # Instrumented objects need the sanitizer runtimes in whatever links them.
  target_link_options(ixo_package INTERFACE -fsanitize=address,undefined)
  set(ixo_package_link_flags " -fsanitize=address,undefined")
endif()
add_library(ixo::ixo ALIAS ixo_package)

install(TARGETS ixo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ixo_package EXPORT ixoTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/ixo/archive.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ixo)
install(FILES ${PROJECT_SOURCE_DIR}/man/ixo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/Makefile
              ${PROJECT_SOURCE_DIR}/examples/ixo_example.cpp
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# CMake package: find_package(ixo) gives ixo::ixo.
set(ixo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ixo)
install(EXPORT ixoTargets NAMESPACE ixo:: DESTINATION ${ixo_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ixoConfig.cmake.in ${PROJECT_BINARY_DIR}/package/ixoConfig.cmake
  INSTALL_DESTINATION ${ixo_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/ixoConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/ixoConfig.cmake ${PROJECT_BINARY_DIR}/package/ixoConfigVersion.cmake
        DESTINATION ${ixo_cmake_dir})

# pkg-config file; its prefix is found from its own place, so any install prefix works.
set(ixo_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${ixo_pc_dir}")
  set(ixo_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ixo_pc_up "/ixo_prefix/${ixo_pc_dir}" "/ixo_prefix")
  string(REGEX REPLACE "/$" "" ixo_pc_up "${ixo_pc_up}")
  set(ixo_pc_prefix "\${pcfiledir}/${ixo_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(ixo_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(ixo_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(ixo_pc_libs "-L\${libdir} -lixo ${CMAKE_THREAD_LIBS_INIT}${ixo_package_link_flags}")
string(STRIP "${ixo_pc_libs}" ixo_pc_libs)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ixo.pc.in ${PROJECT_BINARY_DIR}/package/ixo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/ixo.pc DESTINATION ${ixo_pc_dir})

# CPack: a .deb of everything installed above.
set(CPACK_PACKAGE_NAME ixo)
set(CPACK_PACKAGE_VENDOR "The IXO team")
set(CPACK_PACKAGE_CONTACT "IXO team <ixo@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file archiver with DOS-compatible IXO archives, and its library")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://ixo.example.org/")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)  # a package carries no debug information
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
find_program(IXO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(IXO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)

if(IXO_BUILD_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()
