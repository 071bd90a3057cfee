// embed-pages FOLDER OUTPUT.cpp SYMBOL: writes a C++ source defining
// `const embedded::TableData& embedded::SYMBOL()`, the folder's files (no
// sub-folders) each compressed into one Brotli stream, sorted by key, with a
// "'sha256-…'" script hash source for every ".js" file and an empty inline
// hash list for every ".html" file.
#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size, reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("compression failed");
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& plain) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c < 0x20 || c > 0x7e) out += fmt::format("\\x{:02x}\"\"", c);
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed-pages FOLDER OUTPUT.cpp SYMBOL\n";
    return 2;
  }
  fs::path folder = argv[1];
  std::string symbol = argv[3];
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  if (files.empty()) {
    std::cerr << "embed-pages: no page files in " << folder << "\n";
    return 1;
  }
  std::ostringstream out;
  out << "// Written by embed-pages from " << folder.filename().string() << "; do not edit.\n"
      << "#include \"embedded/embedded.h\"\n\nnamespace embedded {\nnamespace {\n\n";
  std::vector<std::string> scripts, pages;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string plain = read(files[i]);
    std::string stored = compress(plain);
    std::string name = files[i].filename().string();
    if (files[i].extension() == ".js") scripts.push_back(sha256_source(plain));
    if (files[i].extension() == ".html") pages.push_back("/" + name);
    out << "const unsigned char kFile" << i << "[] = {";
    for (std::size_t j = 0; j < stored.size(); ++j)
      out << (j % 24 == 0 ? "\n  " : "") << static_cast<unsigned>(static_cast<unsigned char>(stored[j])) << ",";
    out << "\n};\n";
  }
  out << "\nconst File kFiles[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    out << "  {" << quoted("/" + files[i].filename().string()) << ", kFile" << i << ", sizeof kFile" << i << "},\n";
  out << "};\n\n}  // namespace\n\nconst TableData& " << symbol << "() {\n"
      << "  using framework::assets::HashSource;\n"
      << "  static const TableData table{kFiles, " << files.size() << ", {{\n";
  for (const auto& s : scripts) out << "    {HashSource::Kind::Script, " << quoted(s) << "},\n";
  out << "  }, {\n";
  for (const auto& p : pages) out << "    {" << quoted(p) << ", {}},\n";
  out << "  }}};\n  return table;\n}\n\n}  // namespace embedded\n";
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out.str();
  file.close();
  return file ? 0 : 1;
}
