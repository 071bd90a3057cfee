# ICU maps international domain names in URL hosts (UTS #46).
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(base PRIVATE PkgConfig::ICU_UC)
# libsodium checks minisign signatures.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(base PRIVATE PkgConfig::SODIUM)
# utf8proc gives the character classes of base/utf8.h.
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
target_link_libraries(base PRIVATE PkgConfig::UTF8PROC)
