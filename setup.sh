#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12 packages), builds every plug-in,
# test and tool into build/, then runs the main job: qelfx renders a short clip of every
# effect over its built-in picture and the gallery of all of them, into out/.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  ffmpeg libpng-dev
  libsdl2-dev  # qelfx play's window
  xdotool      # the play tests press keys in its window under Xvfb
  dpkg-dev file  # cpack -G DEB: dpkg-shlibdeps for the package's dependencies, file finds ELF files
  # The frei0r modules: the API header, and the tools their tests run them in.
  frei0r-plugins-dev gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad melt
  gstreamer1.0-libav  # the README's GStreamer example: decodes the AVI, avenc_mpeg4
  # Gem for Pure Data, the third-party host of the integration test, headless under Xvfb
  gem gem-plugin-tiff puredata-core xvfb xauth libgl1-mesa-dri
  clang libclang-rt-14-dev libomp-dev llvm  # fuzzing and ThreadSanitizer builds of test.sh
  # The FFGL plug-ins' test host: an offscreen OpenGL 4.1 core context through EGL on
  # Mesa's software renderer (libgl1-mesa-dri, above); under wine64 through GLX on Xvfb
  # (wine only recommends the GL libraries).
  libegl-dev libegl-mesa0 libgl1 libglx-mesa0
  # The 32-bit Windows DLLs: cross compiler, googletest sources for the Windows tests,
  # wine to run them, and qemu-i386 for machines whose kernel cannot start 32-bit
  # programs (registered below).
  g++-mingw-w64-i686-posix googletest wine wine32:i386 qemu-user-static
  # The 64-bit Windows DLLs: cross compiler and wine64 (their tests run natively).
  g++-mingw-w64-x86-64-posix wine64
  # ARM64 Linux: cross compiler (with the ARM64 C and C++ runtimes that qemu-aarch64
  # runs the tests with) and googletest from the sources above.
  g++-aarch64-linux-gnu
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}"

# wine32 is a 32-bit Linux program. Where the kernel cannot start 32-bit programs (some
# virtual machines run without the 32-bit system call layer), i386 programs are registered
# with binfmt_misc to start through qemu-i386-static; test.sh's Windows stage then runs
# wine under it. The registration lasts until the machine restarts.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  binfmt=/proc/sys/fs/binfmt_misc
  if [ ! -e "$binfmt/register" ]; then
    $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  if [ ! -e "$binfmt/qemu-i386" ]; then
    # ELF, 32-bit, little-endian, executable or shared object, machine i386; the
    # interpreter is opened now (flag F), so that it serves every mount namespace.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      | $sudo tee "$binfmt/register" >/dev/null
  fi
  echo 1 | $sudo tee "$binfmt/qemu-i386" >/dev/null
  if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "setup.sh: wine does not start, natively or under qemu-i386" >&2
    exit 1
  fi
  echo "32-bit programs do not start natively here: i386 programs run under qemu-i386"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
echo "Plug-ins built into $(pwd)/build/plugins:"
ls build/plugins
echo "frei0r modules built into $(pwd)/build/frei0r-1:"
ls build/frei0r-1
echo "FFGL plug-ins (Linux, for the tests) built into $(pwd)/build/ffgl:"
ls build/ffgl

cmake -S . -B build-win32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
cmake --build build-win32 -j "$(nproc)"
echo "32-bit Windows plug-ins built into $(pwd)/build-win32/plugins:"
ls build-win32/plugins

# 64-bit Windows DLLs and ARM64 Linux libraries and frei0r modules, each in its own
# folder (the README says which host takes which).
cmake -S . -B build-win64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
cmake --build build-win64 -j "$(nproc)"
echo "64-bit Windows plug-ins built into $(pwd)/build-win64/plugins:"
ls build-win64/plugins
echo "FFGL 2 plug-ins for Resolume and other FFGL hosts built into $(pwd)/build-win64/ffgl:"
ls build-win64/ffgl

cmake -S . -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
cmake --build build-arm64 -j "$(nproc)"
echo "ARM64 Linux plug-ins built into $(pwd)/build-arm64/plugins:"
ls build-arm64/plugins
echo "ARM64 Linux frei0r modules built into $(pwd)/build-arm64/frei0r-1:"
ls build-arm64/frei0r-1

echo "== qelfx: every effect over the built-in picture, into out/"
mkdir -p out
for library in build/plugins/*.so; do
  name="$(basename "$library" .so)"
  build/bin/qelfx render "$name" -o "out/$name.mp4"
  echo "out/$name.mp4"
done
build/bin/qelfx gallery -o out/gallery.png
echo "out/gallery.png"
