# ixo_subsystem(NAME [USES dep...] [EXCLUDE folder...]): the OBJECT library ixo_NAME from
# the sources in src/NAME (main.cpp and the EXCLUDE folders below src/NAME excepted),
# which may include its own headers and those of the subsystems it USES, and no others.
#
# Every header is included as "subsystem/file.h". Each subsystem compiles against an
# include root of its own that holds a link to src/NAME and to each used subsystem only,
# so an include of any other subsystem's header does not compile.
# The host's form of each platform file: *_win32.cpp on Windows, *_posix.cpp elsewhere.
function(ixo_keep_host_sources list_name)
  if(WIN32)
    list(FILTER ${list_name} EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER ${list_name} EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  set(${list_name} ${${list_name}} PARENT_SCOPE)
endfunction()

function(ixo_subsystem name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "USES;EXCLUDE")
  set(dir ${PROJECT_SOURCE_DIR}/src/${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  ixo_keep_host_sources(sources)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${dir}/${excluded}/")
  endforeach()
  add_library(ixo_${name} OBJECT ${sources})
  set(root ${PROJECT_BINARY_DIR}/include_roots/${name})
  file(MAKE_DIRECTORY ${root})
  foreach(visible IN ITEMS ${name} ${ARG_USES})
    if(NOT EXISTS ${root}/${visible})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${visible} ${root}/${visible} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(ixo_${name} PRIVATE ${root})
  target_link_libraries(ixo_${name} PUBLIC ixo_options)
  foreach(used IN LISTS ARG_USES)
    add_dependencies(ixo_${name} ixo_${used})
  endforeach()
endfunction()
