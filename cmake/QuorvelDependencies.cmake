# Third-party packages, found once for the whole tree.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(Qt6 6.2 REQUIRED COMPONENTS Core Gui Widgets Network DBus Test)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs highgui)
find_package(HDF5 REQUIRED COMPONENTS C)
find_package(ZXing REQUIRED)
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
pkg_check_modules(DMTX REQUIRED IMPORTED_TARGET libdmtx)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
# SANE: the scan program and the analyzer's scanner search.
pkg_check_modules(SANE REQUIRED IMPORTED_TARGET sane-backends)

set(CMAKE_AUTOMOC OFF)
