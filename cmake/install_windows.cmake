# The libraries and install rules of the Windows build: ixo.exe, ixo.dll with its import
# library libixo.dll.a, the static libixo.a and the header. The DLL exports the C interface
# of <ixo/ixo.h> (every ixo_* function it declares, listed in a .def file made from the
# header); the C++ interface is for static links, since its classes cross no DLL boundary.
include(GNUInstallDirs)
find_package(Threads REQUIRED)

set(ixo_library_objects
  $<TARGET_OBJECTS:ixo_support> $<TARGET_OBJECTS:ixo_engine> $<TARGET_OBJECTS:ixo_filters> $<TARGET_OBJECTS:ixo_archive>)

file(READ ${PROJECT_SOURCE_DIR}/include/ixo/ixo.h ixo_c_header)
string(REGEX MATCHALL "IXO_C_API[^;(]*[ *](ixo_[a-z0-9_]+)[ ]*\\(" ixo_c_declarations "${ixo_c_header}")
set(ixo_def_text "LIBRARY ixo.dll\nEXPORTS\n")
foreach(declaration IN LISTS ixo_c_declarations)
  string(REGEX REPLACE ".*[ *](ixo_[a-z0-9_]+)[ ]*\\($" "\\1" ixo_c_function "${declaration}")
  string(APPEND ixo_def_text "  ${ixo_c_function}\n")
endforeach()
if(NOT ixo_c_declarations)
  message(FATAL_ERROR "include/ixo/ixo.h: no IXO_C_API function found for ixo.def")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/ixo.def CONTENT "${ixo_def_text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/ixo/ixo.h)

add_library(ixo_package STATIC ${ixo_library_objects})
add_library(ixo_shared SHARED ${ixo_library_objects} ${PROJECT_BINARY_DIR}/package/ixo.def)
foreach(target ixo_package ixo_shared)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ixo
    LINKER_LANGUAGE CXX
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/package
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/package
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/package)
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} INTERFACE cxx_std_20)
endforeach()
# ixo.dll, not libixo.dll; its import library libixo.dll.a.
set_target_properties(ixo_shared PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
target_link_options(ixo_shared PRIVATE "LINKER:--no-undefined")
target_link_libraries(ixo_shared PRIVATE Threads::Threads)
target_link_libraries(ixo_package INTERFACE Threads::Threads)
add_library(ixo::ixo ALIAS ixo_shared)
add_library(ixo::ixo_static ALIAS ixo_package)

install(TARGETS ixo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(TARGETS ixo_shared RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS ixo_package ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/ixo/archive.h ${PROJECT_SOURCE_DIR}/include/ixo/ixo.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ixo COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT program)

# The zip of the program, the DLL and its import library, the header, LICENSE and the manual
# as text: `cmake --build --preset windows --target windows_zip` (scripts/windows_zip.sh).
add_custom_target(windows_zip
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows_zip.sh ${PROJECT_BINARY_DIR}
  DEPENDS ixo ixo_shared
  COMMENT "Making ixo-${PROJECT_VERSION}-win64.zip"
  VERBATIM)
