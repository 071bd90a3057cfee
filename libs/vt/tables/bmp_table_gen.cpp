// Writes the source of vt::detail::bmp_properties: one byte per code point
// below U+20000 (width in bits 0-1, Extended_Pictographic in bit 2), from
// utf8proc. Made at build time, the table is read-only data of the program,
// paged in where text touches it, instead of 128 KiB filled at every start
// (which also read all of utf8proc's tables).
//   vt_bmp_table_gen <output.cpp>
#include <utf8proc.h>

#include <cstdint>
#include <cstdio>

namespace {

uint8_t properties(char32_t cp) {
  int w = 0;
  if (cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0)) w = utf8proc_charwidth(int32_t(cp));
  if (w < 0) w = 0;
  if (w > 2) w = 2;
  const auto* p = utf8proc_get_property(int32_t(cp));
  bool pict = p->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC ||
              p->boundclass == UTF8PROC_BOUNDCLASS_E_ZWG;
  return uint8_t(w | (pict ? 4 : 0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) return 1;
  std::fputs(
      "// Made by vt_bmp_table_gen from utf8proc; do not edit.\n"
      "#include \"vt/unicode.h\"\n\nnamespace vt {\n\n"
      "const uint8_t detail::bmp_properties[0x20000] = {\n",
      out);
  for (uint32_t cp = 0; cp < 0x20000; ++cp)
    std::fprintf(out, "%d%s", properties(cp), cp % 64 == 63 ? ",\n" : ",");
  std::fputs("};\n\n}  // namespace vt\n", out);
  return std::fclose(out) == 0 ? 0 : 1;
}
