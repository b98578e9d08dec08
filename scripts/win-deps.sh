#!/usr/bin/env bash
# Cross-builds, for 64-bit Windows with mingw-w64, the libraries the Windows programs
# link and Debian does not ship for mingw: OpenSSL, libcurl (Schannel TLS), log4cplus,
# the compiled Boost libraries, minizip and GoogleTest. Each comes from Debian's own
# source package (apt-get source), at the version the archive offers. websocketpp is
# headers only and the same on every platform: its Debian package's headers are copied.
#
# The result is a prefix outside the clone, named after a key made of the source
# versions, the compiler's version and this script's own text: a machine that already
# has that prefix reuses it. The prefix is printed as the last line of output.
#
#   bash scripts/win-deps.sh            # build (or reuse) and print the prefix
#   bash scripts/win-deps.sh --print    # print the prefix it would use, build nothing
#
# TANDREL_WIN_DEPS_ROOT chooses where prefixes live (default ~/.cache/tandrel-win-deps).
set -euo pipefail

HOST=x86_64-w64-mingw32
CC_WIN=$HOST-gcc-posix
CXX_WIN=$HOST-g++-posix
ROOT=${TANDREL_WIN_DEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/tandrel-win-deps}
JOBS=${JOBS:-$(nproc)}
SOURCES=(openssl curl log4cplus boost1.74 zlib googletest)
TOOL_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
               wine wine64 dpkg-dev cmake make perl pkg-config curl bison libwebsocketpp-dev)

log() { printf '[win-deps %(%H:%M:%S)T] %s\n' -1 "$*" >&2; }

install_tools() {
    local missing=()
    for p in "${TOOL_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
    done
    if ((${#missing[@]})); then
        [[ $(id -u) == 0 ]] || { log "missing packages (install them as root): ${missing[*]}"; exit 1; }
        log "installing ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
}

# Source packages need deb-src entries; add Debian's own beside the binary ones.
enable_sources() {
    local listed
    listed=$(apt-cache showsrc zlib 2>/dev/null || true)
    if ! grep -q '^Package:' <<<"$listed"; then
        [[ $(id -u) == 0 ]] || { log "no deb-src entries; add them as root"; exit 1; }
        local codename
        codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
        cat > /etc/apt/sources.list.d/tandrel-debian-src.sources <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        apt-get update -qq
    fi
}

# The highest version of a source package that the archive offers and can deliver
# (a mirror may list a security update's source without serving it).
source_version() {
    local listed v uri
    listed=$(apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -rV | uniq)
    for v in $listed; do
        uri=$(apt-get source --print-uris -qq "$1=$v" 2>/dev/null | awk '/\.dsc/ {gsub("\x27", "", $1); print $1}')
        if [[ -n $uri ]] && curl -sfI -o /dev/null "$uri"; then
            echo "$v"
            return
        fi
    done
}

BUILD_LOG=/dev/null
declare -A VERSION
cache_key() {
    local text
    text=$({
        for s in "${SOURCES[@]}"; do echo "$s=${VERSION[$s]}"; done
        dpkg-query -W -f='${Package}=${Version}\n' libwebsocketpp-dev
        $CXX_WIN --version | head -n 1
        cat "${BASH_SOURCE[0]}"
    })
    printf '%s' "$text" | sha256sum | cut -c1-16
}

fetch() { # fetch <source package>: unpacks into ./<package>, patched as Debian builds it
    local pkg=$1
    if [[ ! -d $pkg ]]; then
        log "fetching $pkg ${VERSION[$pkg]}"
        mkdir -p "dl-$pkg"
        (cd "dl-$pkg" && apt-get source -qq --download-only "$pkg=${VERSION[$pkg]}" >>"$BUILD_LOG" 2>&1)
        dpkg-source --no-check -x "dl-$pkg"/*.dsc "$pkg" >>"$BUILD_LOG" 2>&1
        rm -rf "dl-$pkg"
    fi
}

cmake_win() { # cmake_win <source dir> <build dir> [options]: configure, build, install
    local src=$1 bld=$2
    shift 2
    cmake -S "$src" -B "$bld" -G "Unix Makefiles" \
        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
        -DCMAKE_C_COMPILER=$CC_WIN -DCMAKE_CXX_COMPILER=$CXX_WIN -DCMAKE_RC_COMPILER=$HOST-windres \
        -DCMAKE_FIND_ROOT_PATH="$PREFIX;/usr/$HOST" \
        -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
        -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
        -DBUILD_SHARED_LIBS=OFF "$@" >>"$BUILD_LOG" 2>&1
    cmake --build "$bld" -j "$JOBS" >>"$BUILD_LOG" 2>&1
    cmake --install "$bld" >>"$BUILD_LOG" 2>&1
}

build_openssl() {
    fetch openssl
    log "openssl: libraries only"
    (cd openssl &&
        ./Configure mingw64 --cross-compile-prefix=$HOST- --prefix="$PREFIX" --libdir=lib \
            no-shared no-tests no-module no-engine no-legacy >>"$BUILD_LOG" 2>&1 &&
        make CC=$CC_WIN -j "$JOBS" build_libs >>"$BUILD_LOG" 2>&1 &&
        make install_dev >>"$BUILD_LOG" 2>&1)
}

build_curl() {
    fetch curl
    log "curl: HTTP(S) only, Schannel"
    cmake_win curl build-curl -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON \
        -DCURL_DISABLE_LDAP=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
        -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
        -DCURL_ZSTD=OFF -DENABLE_UNICODE=ON -DCURL_STATIC_CRT=OFF
}

build_log4cplus() {
    fetch log4cplus
    log "log4cplus: narrow characters, no tests"
    cmake_win log4cplus build-log4cplus -DUNICODE=OFF -DLOG4CPLUS_BUILD_TESTING=OFF -DWITH_UNIT_TESTS=OFF \
        -DLOG4CPLUS_BUILD_LOGGINGSERVER=OFF -DLOG4CPLUS_ENABLE_DECORATED_LIBRARY_NAME=OFF \
        -DLOG4CPLUS_QT4=OFF -DLOG4CPLUS_QT5=OFF -DWITH_ICONV=OFF
}

build_boost() {
    fetch boost1.74
    log "boost: filesystem, thread, system, nowide"
    # Debian's source leaves out the build engine's generated grammar.
    (cd boost1.74/tools/build/src/engine && [[ -f jamgram.cpp ]] || bison -y -d -o jamgram.cpp jamgram.y)
    (cd boost1.74 &&
        ./bootstrap.sh --with-libraries=filesystem,thread,system,nowide >>"$BUILD_LOG" 2>&1 &&
        echo "using gcc : mingw : $CXX_WIN ;" > tandrel-user-config.jam &&
        ./b2 -q -j "$JOBS" --user-config=tandrel-user-config.jam --prefix="$PREFIX" \
            toolset=gcc-mingw target-os=windows address-model=64 architecture=x86 threadapi=win32 \
            link=static runtime-link=shared variant=release --layout=system \
            --with-filesystem --with-thread --with-system --with-nowide install >>"$BUILD_LOG" 2>&1)
}

build_minizip() {
    fetch zlib
    log "minizip (zlib from libz-mingw-w64-dev)"
    local d=zlib/contrib/minizip
    mkdir -p build-minizip "$PREFIX/include/minizip" "$PREFIX/lib"
    for f in ioapi unzip zip mztools iowin32; do
        $CC_WIN -O2 -c -I"$d" "$d/$f.c" -o "build-minizip/$f.o"
    done
    $HOST-ar rcs "$PREFIX/lib/libminizip.a" build-minizip/*.o
    cp "$d"/{ioapi,unzip,zip,mztools,iowin32,crypt}.h "$PREFIX/include/minizip/"
}

build_websocketpp() {
    log "websocketpp headers"
    cp -r /usr/include/websocketpp "$PREFIX/include/"
}

build_googletest() {
    fetch googletest
    log "googletest with gmock"
    cmake_win googletest build-googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

main() {
    install_tools
    enable_sources
    for s in "${SOURCES[@]}"; do
        VERSION[$s]=$(source_version "$s")
        [[ -n ${VERSION[$s]} ]] || { log "no source package $s"; exit 1; }
    done
    PREFIX=$ROOT/$(cache_key)
    if [[ ${1:-} == --print || -f $PREFIX/.complete ]]; then
        [[ ${1:-} == --print ]] || log "reusing $PREFIX"
        echo "$PREFIX"
        return
    fi
    log "building into $PREFIX"
    local work=$ROOT/work-$(basename "$PREFIX")
    mkdir -p "$work" "$PREFIX/.steps"
    cd "$work"
    BUILD_LOG=$work/build.log
    trap 'log "failed; the end of $BUILD_LOG:"; tail -n 40 "$BUILD_LOG" >&2' ERR
    local started=$SECONDS
    # A step that finished is not done again when an interrupted build is resumed.
    local step
    for step in openssl curl log4cplus boost minizip googletest websocketpp; do
        [[ -f $PREFIX/.steps/$step ]] && continue
        "build_$step"
        touch "$PREFIX/.steps/$step"
    done
    for s in "${SOURCES[@]}"; do echo "$s ${VERSION[$s]}"; done > "$PREFIX/versions.txt"
    touch "$PREFIX/.complete"
    cd /
    rm -rf "$work"
    log "built in $((SECONDS - started)) s"
    echo "$PREFIX"
}

main "$@"
