# Every external library the project links, found once so each target can name it.
set(CMAKE_AUTOMOC ON)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network DBus Concurrent Svg)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(QCoro6 REQUIRED COMPONENTS Core)
find_package(Threads REQUIRED)
# Keyring access (Secret Service); it loads libsecret at run time.
find_package(Qt6Keychain REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample)
# Filter graphs and device inputs are loaded when first used (platform/LazyLibrary.h), not linked:
# with what they bring they were a quarter of the libraries mapped at launch. Only their headers
# are compiled against; a program that calls them itself links this target.
pkg_check_modules(FFMPEG_LATE REQUIRED IMPORTED_TARGET libavfilter libavdevice)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET
  xcb xcb-randr xcb-shm xcb-xfixes xcb-xinput xcb-xkb xcb-composite xcb-image xcb-util xcb-ewmh xcb-icccm
  xcb-cursor xcb-keysyms xcb-xtest xcb-damage xcb-shape xcb-screensaver x11 x11-xcb xcursor)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse libpulse-simple)
# Debian's libyuv ships no pkg-config file.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(Orvel::libyuv UNKNOWN IMPORTED)
set_target_properties(Orvel::libyuv PROPERTIES IMPORTED_LOCATION "${LIBYUV_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${LIBYUV_INCLUDE_DIR}")
# The zoom crop scales through pixman.
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(LIBUNWIND REQUIRED IMPORTED_TARGET libunwind)
# Locale-aware date patterns (day titles of the recordings list).
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# On-device speech recognition with Debian's US English model. Debian's pkg-config file names an
# include folder it does not ship, which an imported target refuses: the target is made by hand.
find_path(POCKETSPHINX_INCLUDE_DIR pocketsphinx.h PATH_SUFFIXES pocketsphinx REQUIRED)
find_path(SPHINXBASE_INCLUDE_DIR cmd_ln.h PATH_SUFFIXES sphinxbase x86_64-linux-gnu/sphinxbase REQUIRED)
find_path(SPHINXBASE_CONFIG_DIR sphinx_config.h PATH_SUFFIXES sphinxbase x86_64-linux-gnu/sphinxbase REQUIRED)
find_library(POCKETSPHINX_LIBRARY pocketsphinx REQUIRED)
find_library(SPHINXBASE_LIBRARY sphinxbase REQUIRED)
set(POCKETSPHINX_INCLUDE_DIRS "${POCKETSPHINX_INCLUDE_DIR};${SPHINXBASE_INCLUDE_DIR};${SPHINXBASE_CONFIG_DIR}")
add_library(Orvel::pocketsphinx INTERFACE IMPORTED)
set_target_properties(Orvel::pocketsphinx PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${POCKETSPHINX_INCLUDE_DIRS}"
  INTERFACE_LINK_LIBRARIES "${POCKETSPHINX_LIBRARY};${SPHINXBASE_LIBRARY}")
# Zip archives (the diagnostics export).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# The noise suppressor's spectral analysis (single precision).
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
# On-device speech recognition (the teleprompter follows the reader's voice).
pkg_check_modules(POCKETSPHINX_STREAM REQUIRED pocketsphinx)
# Debian's .pc names an include folder it does not ship; keep the ones that exist.
set(POCKETSPHINX_STREAM_INCLUDES "")
foreach(dir IN LISTS POCKETSPHINX_STREAM_INCLUDE_DIRS)
  if(EXISTS "${dir}" AND dir MATCHES "sphinx")
    list(APPEND POCKETSPHINX_STREAM_INCLUDES "${dir}")
  endif()
endforeach()
pkg_get_variable(POCKETSPHINX_STREAM_MODELDIR pocketsphinx modeldir)

if(ORVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
