# Cross compilation for 64-bit Windows with Debian's MinGW-w64 compilers, posix thread model
# (the win32 model has no std::thread). Programs and the DLL link libgcc, libstdc++ and
# winpthread statically, so ixo.exe and ixo.dll need no DLL of the compiler's. Tests run
# under Wine through the cross-compiling emulator (cmake/wine_run.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ixo_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ixo_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ixo_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${ixo_mingw_prefix}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ixo_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No link time in the PE headers, so that two builds give the same ixo.exe and ixo.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh)
