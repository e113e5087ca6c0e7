# Libraries of the daemon, all from Debian packages (scripts/packages.txt). Nothing is downloaded.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-randr xcb-xfixes)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PANGO REQUIRED IMPORTED_TARGET pangocairo pango)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0 gio-2.0 gio-unix-2.0)
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)

add_library(vindle_deps INTERFACE)
target_link_libraries(vindle_deps INTERFACE
  spdlog::spdlog fmt::fmt CLI11::CLI11 nlohmann_json::nlohmann_json
  PkgConfig::XCB PkgConfig::CAIRO PkgConfig::PANGO PkgConfig::GLIB PkgConfig::LUA
  PkgConfig::RSVG PkgConfig::PIXMAN PkgConfig::JPEG PkgConfig::TOMLPP
  Threads::Threads)
