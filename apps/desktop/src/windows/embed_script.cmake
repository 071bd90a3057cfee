# cmake -DIN=page_script.min.js -DOUT=page_script_text.cpp -P embed_script.cmake
# Writes the minified page script into a C++ source as one raw string.
file(READ ${IN} text)
file(WRITE ${OUT} "// Made by the build from page_script.js; do not edit.\n#include \"windows/page_script.h\"\n\nnamespace windows {\n\nconst std::string& page_script() {\n  static const std::string text = R\"OMBRELJS(${text})OMBRELJS\";\n  return text;\n}\n\n}  // namespace windows\n")
