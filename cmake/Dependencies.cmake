# Every dependency the tree uses, found once. Debian packages through their CMake or
# pkg-config files; ONNX Runtime and the grammars from scripts/bootstrap.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(TBB REQUIRED)
find_package(roaring REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Boost REQUIRED)  # Beast and Asio: the serve command's HTTP server
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(OnnxRuntime REQUIRED)
find_package(TreeSitterGrammars REQUIRED)

pkg_check_modules(LMDB REQUIRED IMPORTED_TARGET lmdb)
pkg_check_modules(TREE_SITTER REQUIRED IMPORTED_TARGET tree-sitter)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(ONIGURUMA REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)  # HTTP clients and local servers in tests

# Snowball stemmers (libstemmer-dev ships no CMake or pkg-config file).
find_path(STEMMER_INCLUDE_DIR libstemmer.h REQUIRED)
find_library(STEMMER_LIBRARY stemmer REQUIRED)
add_library(Snowball::stemmer UNKNOWN IMPORTED)
set_target_properties(Snowball::stemmer PROPERTIES
  IMPORTED_LOCATION ${STEMMER_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${STEMMER_INCLUDE_DIR})

if(VEXDIG_BUILD_TESTS)
  # Test fixtures (ONNX graphs) are written with Debian's python3-onnx, so the system
  # interpreter is used even when another python3 comes first on PATH.
  find_program(VEXDIG_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VEXDIG_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
