# Link settings of the shared test helpers. Debian ships cpp-httplib as a
# compiled library whose class layout depends on its feature macros, so the
# macros come from its pkg-config file rather than being spelt out here.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(CPPHTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
endif()
if(TARGET PkgConfig::CPPHTTPLIB)
  target_link_libraries(ombrasil_test_support PUBLIC PkgConfig::CPPHTTPLIB)
else()
  # A header-only installation.
  find_package(httplib CONFIG REQUIRED)
  target_link_libraries(ombrasil_test_support PUBLIC httplib::httplib)
  target_compile_definitions(ombrasil_test_support PUBLIC CPPHTTPLIB_OPENSSL_SUPPORT)
endif()
target_link_libraries(ombrasil_test_support PUBLIC OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
