# Cross-compiling for 64-bit Windows with mingw-w64 (posix thread model). The
# libraries come from the prefix that scripts/win-deps.sh builds; pass it as
# -DTANDREL_WIN_PREFIX=<prefix> or in the environment variable of that name.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TANDREL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TANDREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TANDREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TANDREL_MINGW_TRIPLET}-windres)

if(NOT TANDREL_WIN_PREFIX)
  set(TANDREL_WIN_PREFIX "$ENV{TANDREL_WIN_PREFIX}")
endif()
if(NOT TANDREL_WIN_PREFIX OR NOT EXISTS "${TANDREL_WIN_PREFIX}/.complete")
  message(FATAL_ERROR "TANDREL_WIN_PREFIX must name a prefix built by scripts/win-deps.sh")
endif()
set(TANDREL_WIN_PREFIX "${TANDREL_WIN_PREFIX}" CACHE PATH "Cross-built Windows libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TANDREL_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${TANDREL_WIN_PREFIX} /usr/${TANDREL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe per program: the C++ runtime and winpthreads are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (and gtest's discovery) run under wine, quietly, through a
# script that ends with the program even when a wine process it woke lives on.
set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
# Test lists are read when ctest runs, under the wine server the test run keeps.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
