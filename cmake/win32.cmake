# The Windows build, included by the top-level CMakeLists.txt when it is configured with
# cmake/mingw-w64.cmake. Debian has no mingw-w64 builds of libcurl, libidn2, libbrotli, libpng
# or libsodium, so the host's layers from net/ upwards, and every subsystem built on them, stay
# out; what is built is the portable code whose dependencies exist (base/ without Brotli and the
# POSIX file calls, runtime/), the Win32 backends of src/host/win32 and the Win32 side of the
# subsystems, each with its tests, which ctest runs through Wine.

enable_language(RC)
find_package(Threads REQUIRED)

# Debian's header-only libraries, reached through a folder of links so that the build machine's
# own /usr/include stays out of the cross build.
set(debian_headers ${CMAKE_BINARY_DIR}/debian-headers)
file(MAKE_DIRECTORY ${debian_headers})
foreach(entry nlohmann asio asio.hpp vlc)
  file(CREATE_LINK /usr/include/${entry} ${debian_headers}/${entry} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${debian_headers})

# Standalone Asio on Winsock, for Windows 10 and later.
add_library(tivenza_asio INTERFACE)
target_include_directories(tivenza_asio SYSTEM INTERFACE ${debian_headers})
target_compile_definitions(tivenza_asio INTERFACE _WIN32_WINNT=0x0A00)
target_link_libraries(tivenza_asio INTERFACE ws2_32 mswsock)

# Every Win32 source sees the same system headers: wide-character API, no min/max macros.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN WINVER=0x0A00
                        _WIN32_WINNT=0x0A00)

if(TIVENZA_TESTS)
  enable_testing()
  # GoogleTest from Debian's sources (libgtest-dev), built with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
endif()

# The portable host layers that build for Windows.
tivenza_module(tivenza_host_base ${PROJECT_SOURCE_DIR}/src/host/base
  DEPS nlohmann_json::nlohmann_json
  EXCLUDE brotli files)
tivenza_module(tivenza_host_runtime ${PROJECT_SOURCE_DIR}/src/host/runtime
  DEPS tivenza_host_base Threads::Threads tivenza_asio)

add_subdirectory(src/host/win32)
add_subdirectory(config/win32)
add_subdirectory(src/lib/win32)
add_subdirectory(src/vlc/win32)
add_subdirectory(src/tray/win32)
