#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 on Debian 12, as root:
#   1. installs the cross compilers, Wine and the host Qt tools when missing;
#   2. builds Qt 6.4.2 from Debian's own source for x86_64-w64-mingw32, once, into
#      $QUILLON_QT_CACHE (default /var/cache/quillon-qt-mingw); later runs reuse it;
#   3. cross-builds quillon.exe, quillon-cli.exe and quillon-sim.exe (and the tests
#      tools/test-windows.sh runs) in build-windows/;
#   4. packs build-windows/quillon-windows/ and build-windows/quillon-windows.zip.
# Usage: tools/build-windows.sh [--qt-only | --hart-only]
#   --qt-only    stop once Qt is in the cache
#   --hart-only  no Qt: the HART library, the serial line on a COM port and their
#                tests (build-windows-hart/), which tools/test-windows.sh runs too
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
cache=${QUILLON_QT_CACHE:-/var/cache/quillon-qt-mingw}
prefix=$cache/qt-6.4.2-x86_64-w64-mingw32
jobs=${QUILLON_JOBS:-2}
toolchain=$repo/tools/windows/mingw-toolchain.cmake
say() { echo "build-windows: $*"; }

# --- 1. packages ------------------------------------------------------------
packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  binutils-mingw-w64-x86-64 wine wine64 dpkg-dev cmake ninja-build zip
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev-tools qt6-l10n-tools googletest tcl
  xvfb xauth x11-utils x11-apps imagemagick
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || { say "missing packages: ${missing[*]}; run as root"; exit 1; }
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- 2. Qt for mingw, once ----------------------------------------------------
# Debian's source of the Qt the Linux build uses; the host tools (moc, rcc, uic)
# come from Debian's qt6-base-dev-tools through QT_HOST_PATH.
ensure_deb_src() {
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    say "adding the deb-src line for bookworm" >&2
    cat > /etc/apt/sources.list.d/quillon-deb-src.sources <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    apt-get -o DPkg::Lock::Timeout=900 update -qq >&2
  fi
}

fetch_source() { # package version-prefix
  local pkg=$1 version=$2
  mkdir -p "$cache/src"
  if ! ls -d "$cache/src/$pkg-$version"*/ >/dev/null 2>&1; then
    ensure_deb_src
    (cd "$cache/src" && apt-get source -qq "$pkg" >&2)
  fi
  ls -d "$cache/src/$pkg-$version"*/ | head -1
}

# Debian's Qt source leaves SQLite out (it builds against the system's), so the
# driver gets SQLite from Debian's sqlite3 source: its one-file form, compiled with
# mingw into a static library that the driver DLL takes in.
sqlite=$cache/sqlite-3.40-x86_64-w64-mingw32
build_sqlite() {
  local src; src=$(fetch_source sqlite3 3.40)
  local bld=$cache/build-sqlite
  say "making the SQLite amalgamation from $src"
  rm -rf "$bld" && mkdir -p "$bld" "$sqlite/include" "$sqlite/lib"
  (cd "$bld" && "$src/configure" -q --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
  say "compiling SQLite for mingw"
  x86_64-w64-mingw32-gcc-posix -O2 -c "$bld/sqlite3.c" -o "$bld/sqlite3.o" \
    -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_OMIT_LOAD_EXTENSION
  x86_64-w64-mingw32-ar rcs "$sqlite/lib/libsqlite3.a" "$bld/sqlite3.o"
  cp "$bld/sqlite3.h" "$sqlite/include/"
}

qt_cmake_common=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DBUILD_WITH_PCH=OFF
)

build_qtbase() {
  local src; src=$(fetch_source qt6-base 6.4.2)
  local bld=$cache/build-qtbase
  say "configuring qtbase from $src"
  cmake -S "$src" -B "$bld" "${qt_cmake_common[@]}" \
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
    -DBUILD_SHARED_LIBS=ON \
    -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF \
    -DFEATURE_openssl=OFF -DFEATURE_schannel=OFF -DFEATURE_ssl=OFF \
    -DFEATURE_direct2d=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=ON \
    -DFEATURE_sql=ON -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON \
    -DSQLite3_INCLUDE_DIR="$sqlite/include" -DSQLite3_LIBRARY="$sqlite/lib/libsqlite3.a" \
    -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF \
    -DFEATURE_sql_ibase=OFF -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_freetype=ON -DFEATURE_harfbuzz=ON -DFEATURE_png=ON \
    -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_network=OFF -DFEATURE_printsupport=OFF -DFEATURE_testlib=ON \
    -DFEATURE_widgets=ON -DFEATURE_gui=ON \
    -DFEATURE_androiddeployqt=OFF -DFEATURE_qmake=OFF -DFEATURE_linguist=OFF
  say "building qtbase"
  cmake --build "$bld" -j"$jobs"
  cmake --install "$bld"
}

# QTextCodec (the GBK profiles) lives in Qt 5 Compat, a module of its own.
build_qt5compat() {
  local src; src=$(fetch_source qt6-5compat 6.4.2)
  local bld=$cache/build-qt5compat
  say "configuring qt5compat from $src"
  cmake -S "$src" -B "$bld" "${qt_cmake_common[@]}" \
    -DCMAKE_PREFIX_PATH="$prefix" -DQUILLON_QT_MINGW="$prefix" -DFEATURE_icu=OFF
  say "building qt5compat"
  cmake --build "$bld" -j"$jobs"
  cmake --install "$bld"
}

mode=${1:-all}
common_app=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DCMAKE_BUILD_TYPE=Release
  -DQUILLON_BENCHMARKS=OFF
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
)
command -v ccache >/dev/null && common_app+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# --- 3a. without Qt: the HART library and the serial line -------------------------
if [ "$mode" = --hart-only ]; then
  say "cross-building the HART library, the serial line and their tests"
  cmake -S "$repo" -B "$repo/build-windows-hart" "${common_app[@]}" -DQUILLON_HART_ONLY=ON >/dev/null
  cmake --build "$repo/build-windows-hart" -j"$jobs" --target hart_tests hart_thread_tests wincom_tests
  say "done: build-windows-hart/tests/{hart,wincom}/*.exe"
  exit 0
fi

mkdir -p "$prefix"
if [ ! -f "$sqlite/lib/libsqlite3.a" ]; then
  build_sqlite
fi
if [ ! -f "$prefix/.quillon-qtbase-done" ]; then
  build_qtbase
  touch "$prefix/.quillon-qtbase-done"
fi
if [ ! -f "$prefix/.quillon-qt5compat-done" ]; then
  build_qt5compat
  touch "$prefix/.quillon-qt5compat-done"
fi
say "Qt for mingw in $prefix"
[ "$mode" = --qt-only ] && exit 0

# --- 3b. the programs -----------------------------------------------------------
bld=$repo/build-windows
say "cross-building the programs in $bld"
cmake -S "$repo" -B "$bld" "${common_app[@]}" \
  -DQUILLON_QT_MINGW="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >/dev/null
cmake --build "$bld" -j"$jobs" --target quillon quillon-cli hart_tests hart_thread_tests wincom_tests

# --- 4. the folder and the zip ------------------------------------------------------
out=$bld/quillon-windows
say "packing $out"
rm -rf "$out" "$bld/quillon-windows.zip"
mkdir -p "$out/platforms" "$out/sqldrivers" "$out/styles"
# The programs and what sits beside them (language files, logo, software information).
cp "$bld/bin/quillon.exe" "$bld/bin/quillon-cli.exe" "$out/"
for f in English.ini SimpleChinese.ini kxrfw.dat Logo.bmp; do cp "$bld/bin/$f" "$out/"; done
for m in Core Gui Widgets Sql Core5Compat; do cp "$prefix/bin/Qt6$m.dll" "$out/"; done
cp "$prefix/plugins/platforms/qwindows.dll" "$out/platforms/"
cp "$prefix/plugins/sqldrivers/qsqlite.dll" "$out/sqldrivers/"
cp "$prefix"/plugins/styles/*.dll "$out/styles/" 2>/dev/null || true
# The mingw runtime the programs and Qt were built against.
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
cp "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$out/"
x86_64-w64-mingw32-strip --strip-unneeded "$out"/*.exe
(cd "$bld" && zip -qr quillon-windows.zip quillon-windows)
say "folder: $(du -sh "$out" | cut -f1), zip: $(du -h "$bld/quillon-windows.zip" | cut -f1)"
