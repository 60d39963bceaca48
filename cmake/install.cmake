# Install rules, the libraries a package ships, the exported CMake package, the pkg-config
# file, CPack's .deb packages and their tests.
#
# The build's own ixo_lib links the OBJECT libraries and carries the project's warning
# flags and source include path, none of which belong in an installed package. The
# package therefore gets its own libraries, archived and linked from the same
# position-independent objects: the static ixo_package (libixo.a, exported as
# ixo::ixo_static) and the shared ixo_shared (libixo.so.0, exported as ixo::ixo), whose only
# usage requirements are the public include directory, C++20 and the thread library.
#
# Three components, one .deb each, split as a distribution splits a library:
#   program      -> ixo         the program, its manual page, README
#   runtime      -> libixo0     libixo.so.0 (named after the SONAME, so that a later ABI
#                               can be installed beside it)
#   development  -> libixo-dev  header, libixo.a, the libixo.so link, CMake and pkg-config
#                               files, the examples
#
# Windows has its own rules (cmake/install_windows.cmake).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/install_windows.cmake)
  return()
endif()

# Debian-like systems keep libraries in the multiarch directory (lib/x86_64-linux-gnu), for
# /usr/local as for /usr; GNUInstallDirs picks it for the prefix /usr only.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
find_package(Threads REQUIRED)

# The header's version macros are the project's version.
foreach(part MAJOR MINOR PATCH)
  file(STRINGS ${PROJECT_SOURCE_DIR}/include/ixo/archive.h ixo_header_version REGEX "^#define IXO_VERSION_${part} ")
  string(REGEX REPLACE "^#define IXO_VERSION_${part} +" "" ixo_header_version "${ixo_header_version}")
  if(NOT ixo_header_version STREQUAL PROJECT_VERSION_${part})
    message(FATAL_ERROR "include/ixo/archive.h: IXO_VERSION_${part} is '${ixo_header_version}', the project's ${PROJECT_VERSION_${part}}")
  endif()
endforeach()

# The public headers are on the include path of every target of the build.
target_include_directories(ixo_options INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)

set(ixo_library_objects
  $<TARGET_OBJECTS:ixo_support> $<TARGET_OBJECTS:ixo_engine> $<TARGET_OBJECTS:ixo_filters> $<TARGET_OBJECTS:ixo_archive>)
set(ixo_package_link_flags "")
if(IXO_SANITIZE)
  # Instrumented objects need the sanitizer runtimes in whatever links them.
  set(ixo_package_link_flags " -fsanitize=address,undefined")
endif()

add_library(ixo_package STATIC ${ixo_library_objects})
add_library(ixo_shared SHARED ${ixo_library_objects})
foreach(target ixo_package ixo_shared)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ixo
    LINKER_LANGUAGE CXX
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/package
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/package)
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} INTERFACE cxx_std_20)
  if(IXO_SANITIZE)
    target_link_options(${target} INTERFACE -fsanitize=address,undefined)
  endif()
endforeach()
set_target_properties(ixo_package PROPERTIES EXPORT_NAME ixo_static)
target_link_libraries(ixo_package INTERFACE Threads::Threads)
# The shared library: SONAME libixo.so.0, every symbol of namespace ixo versioned IXO_0 and
# nothing else exported (cmake/libixo.map; the objects are compiled with hidden visibility
# and <ixo/archive.h> makes its declarations visible).
set(ixo_version_script ${CMAKE_CURRENT_LIST_DIR}/libixo.map)
set_target_properties(ixo_shared PROPERTIES
  EXPORT_NAME ixo
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${ixo_version_script})
target_link_options(ixo_shared PRIVATE
  "LINKER:--version-script=${ixo_version_script}" "LINKER:--no-undefined" "LINKER:-z,relro" "LINKER:-z,now"
  $<$<BOOL:${IXO_SANITIZE}>:-fsanitize=address,undefined>)
target_link_libraries(ixo_shared PRIVATE Threads::Threads)
add_library(ixo::ixo ALIAS ixo_shared)
add_library(ixo::ixo_static ALIAS ixo_package)

# Files that packages carry compressed, as a distribution ships them (gzip -n: no name or
# time inside, so the bytes depend on the input alone).
find_program(IXO_GZIP gzip REQUIRED)
set(ixo_doc_root ${CMAKE_INSTALL_DATAROOTDIR}/doc)
function(ixo_gzip_file input output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DGZIP=${IXO_GZIP} -P ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    COMMENT "Compressing ${input}" VERBATIM)
endfunction()
ixo_gzip_file(${PROJECT_SOURCE_DIR}/man/ixo.1 ${PROJECT_BINARY_DIR}/package/ixo.1.gz)
ixo_gzip_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/package/changelog.gz)
add_custom_target(ixo_package_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/package/ixo.1.gz ${PROJECT_BINARY_DIR}/package/changelog.gz)

# The Debian copyright file: machine-readable, with the license text of LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE ixo_license_text)
string(REGEX REPLACE "^.*\n(Permission is hereby granted)" "\\1" ixo_license_text "${ixo_license_text}")
string(REGEX REPLACE "\n+$" "" ixo_license_text "${ixo_license_text}")
string(REPLACE "\n\n" "\n.\n" ixo_license_text "${ixo_license_text}")
string(REPLACE "\n" "\n " ixo_license_paragraph " ${ixo_license_text}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/package/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

install(TARGETS ixo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PROJECT_BINARY_DIR}/package/ixo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${ixo_doc_root}/ixo COMPONENT program)
install(TARGETS ixo_shared EXPORT ixoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS ixo_package EXPORT ixoTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/ixo/archive.h ${PROJECT_SOURCE_DIR}/include/ixo/ixo.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ixo COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/Makefile
              ${PROJECT_SOURCE_DIR}/examples/ixo_example.cpp
        DESTINATION ${ixo_doc_root}/libixo-dev/examples COMPONENT development)
# The Python module, pure Python over the C interface of libixo.so.0.
install(FILES ${PROJECT_SOURCE_DIR}/python/ixo/__init__.py DESTINATION lib/python3/dist-packages/ixo COMPONENT python)
# Every package has its own copyright and changelog.gz.
foreach(component_package program:ixo runtime:libixo0 development:libixo-dev python:python3-ixo)
  string(REPLACE ":" ";" component_package "${component_package}")
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${PROJECT_BINARY_DIR}/package/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
          DESTINATION ${ixo_doc_root}/${package} COMPONENT ${component})
endforeach()

# CMake package: find_package(ixo) gives ixo::ixo (libixo.so) and ixo::ixo_static (libixo.a).
set(ixo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ixo)
install(EXPORT ixoTargets NAMESPACE ixo:: DESTINATION ${ixo_cmake_dir} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ixoConfig.cmake.in ${PROJECT_BINARY_DIR}/package/ixoConfig.cmake
  INSTALL_DESTINATION ${ixo_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/ixoConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/ixoConfig.cmake ${PROJECT_BINARY_DIR}/package/ixoConfigVersion.cmake
        DESTINATION ${ixo_cmake_dir} COMPONENT development)
# The same package from the build tree, without an install: -Dixo_DIR=<build directory>.
export(EXPORT ixoTargets NAMESPACE ixo:: FILE ${PROJECT_BINARY_DIR}/ixoTargets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ixoConfig.cmake.in ${PROJECT_BINARY_DIR}/ixoConfig.cmake
  INSTALL_DESTINATION ${PROJECT_BINARY_DIR} INSTALL_PREFIX ${PROJECT_BINARY_DIR})
configure_file(${PROJECT_BINARY_DIR}/package/ixoConfigVersion.cmake ${PROJECT_BINARY_DIR}/ixoConfigVersion.cmake COPYONLY)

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
set(ixo_pc_libs "-L\${libdir} -lixo${ixo_package_link_flags}")
# libixo.so brings its own dependencies; a static link of libixo.a needs the C++ runtime
# (which a C compiler's link does not add) and the thread library.
set(ixo_pc_libs_private "")
foreach(library IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
  if(NOT library MATCHES "^(c|gcc|gcc_s|gcc_eh)$")
    string(APPEND ixo_pc_libs_private " -l${library}")
  endif()
endforeach()
string(APPEND ixo_pc_libs_private " -pthread")
string(STRIP "${ixo_pc_libs_private}" ixo_pc_libs_private)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ixo.pc.in ${PROJECT_BINARY_DIR}/package/ixo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/ixo.pc DESTINATION ${ixo_pc_dir} COMPONENT development)

# CPack: one .deb per component.
set(CPACK_PACKAGE_NAME ixo)
set(CPACK_PACKAGE_VENDOR "the IXO developers")
set(CPACK_PACKAGE_CONTACT "the IXO developers <ixo@example.org>")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: each package's description below starts with its own
# summary line, which CPack would otherwise precede with the common one.
set(CPACK_PACKAGE_HOMEPAGE_URL "https://ixo.example.org/")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)  # a package carries no debug information
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program runtime development python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)

set(ixo_description_common
"IXO archives hold files compressed by an LZ77 coder whose literals, matches
and end mark share one adaptive Huffman code, after a filter chosen per file:
a dictionary preprocessor for text, a per-block delta filter or a column
transposition for data. The archives are byte for byte those of the original
DOS program, so they move freely between the two systems.")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME ixo)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "file archiver with DOS-compatible IXO archives
${ixo_description_common}

The ixo program adds files to a new archive, lists it, tests every entry
against its CRC-32 and extracts it below a directory, never writing outside
it. Its console output and exit statuses are those of the DOS program.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libixo0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "library to read, restore and build IXO archives
${ixo_description_common}

This package holds the shared library libixo.so.0, a C++20 library that reads,
tests and restores IXO archives and builds new ones exactly as the ixo program
does.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libixo-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "library to read, restore and build IXO archives (development files)
${ixo_description_common}

This package holds what programs that use the IXO library are built with: the
header <ixo/archive.h>, the static library libixo.a, the link to the shared
library, the CMake package ixo (find_package(ixo): ixo::ixo and
ixo::ixo_static), the pkg-config module ixo and an example program.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-ixo)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python module to read, restore and build IXO archives
${ixo_description_common}

This package holds the Python module ixo, in the style of zipfile and tarfile:
ixo.open() lists, reads, streams and extracts an archive, ixo.create() builds
one from files, trees and bytes. It is pure Python over the C interface of
libixo.so.0 (ctypes), so it needs no compiler.")
# The shlibs file (only libixo0 has a library with a SONAME) and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/libixo0/triggers)
# Control files get Debian's modes (0644, 0755 for maintainer scripts) whatever the source
# tree's: a git archive tarball or a checkout under umask 002 holds 0664 files.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

find_program(IXO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(IXO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

# Reproducible packages: every time in them is SOURCE_DATE_EPOCH, by default the date of the
# release in packaging/changelog (2026-12-22 00:00:00 UTC), read when cpack runs.
set(IXO_SOURCE_DATE_EPOCH 1797897600 CACHE STRING "SOURCE_DATE_EPOCH of the packages when the environment sets none")
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake.in ${PROJECT_BINARY_DIR}/package/cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package/cpack_options.cmake)
include(CPack)

if(IXO_BUILD_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()
