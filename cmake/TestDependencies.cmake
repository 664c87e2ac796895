# Libraries only the tests, benchmarks and fuzzers use; the program itself never needs them.

# cpp-httplib (clients and fake providers): Debian ships it as a shared library (the header
# holds declarations only) built with TLS, zlib and brotli; its pkg-config flags keep our
# declarations matching that build.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(httplib_ssl INTERFACE)
target_compile_definitions(httplib_ssl INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(httplib_ssl INTERFACE PkgConfig::HTTPLIB PkgConfig::OPENSSL Threads::Threads)
