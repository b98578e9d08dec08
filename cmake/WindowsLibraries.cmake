# The Windows programs' libraries: static builds from the prefix of
# scripts/win-deps.sh (see cmake/mingw-w64.cmake), given the target names the
# Linux build uses, so subsystems link the same names on both platforms.
set(Boost_USE_STATIC_LIBS ON)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem thread system nowide)
set(OPENSSL_USE_STATIC_LIBS TRUE)

find_package(log4cplus CONFIG REQUIRED)
add_library(PkgConfig::LOG4CPLUS INTERFACE IMPORTED)
target_link_libraries(PkgConfig::LOG4CPLUS INTERFACE log4cplus::log4cplus)
target_compile_definitions(PkgConfig::LOG4CPLUS INTERFACE LOG4CPLUS_STATIC)

find_library(MINIZIP_LIBRARY minizip REQUIRED)
find_library(ZLIB_LIBRARY z REQUIRED)
find_path(MINIZIP_INCLUDE_DIR minizip/zip.h REQUIRED)
add_library(PkgConfig::MINIZIP INTERFACE IMPORTED)
target_link_libraries(PkgConfig::MINIZIP INTERFACE ${MINIZIP_LIBRARY} ${ZLIB_LIBRARY})
target_include_directories(PkgConfig::MINIZIP INTERFACE ${MINIZIP_INCLUDE_DIR}/minizip)

# Windows headers: explicit W functions everywhere (UNICODE stays undefined, as
# log4cplus is built with narrow characters), no min/max macros, Windows 7 and later.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
# Asio, Boost.UUID and OpenSSL reach these on every Windows program.
link_libraries(ws2_32 mswsock crypt32 bcrypt)
