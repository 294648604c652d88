# Cross-compiles for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu against the
# arm64 -dev packages of Debian's multiarch (dpkg --add-architecture arm64), which live
# in /usr/lib/aarch64-linux-gnu beside the host's own. CTest runs every test program
# under qemu-aarch64. Usage: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch: the find_* calls search the host's prefixes with this architecture's
# subfolders (Platform.cmake finds liblog and BoringSSL under it too).
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config would otherwise hand out the host's x86-64 libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# No -L /usr/aarch64-linux-gnu: the multiarch -dev packages bring libc6:arm64, whose
# loader and libc must come as a pair; the cross toolchain's loader with the multiarch
# libc (their versions differ) hangs in the first pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
