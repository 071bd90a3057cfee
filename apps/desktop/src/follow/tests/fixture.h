#pragma once
// What the follow suites share: a folder of the test's own, minisign key
// pairs made with Debian's minisign, and tar archives written entry by entry
// (so that every kind of record can be made) or by GNU tar.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gzip.h"
#include "platform/security/digest.h"

namespace follow::testing {

namespace fs = std::filesystem;

inline fs::path temp_folder(const char* what) {
  std::string tmpl = fmt::format("/tmp/follow-{}-XXXXXX", what);
  char* made = mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
  return made;
}

inline std::string read_text(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline int run(const std::string& command) {
  return std::system(command.c_str());
}

// A minisign key pair in `dir`; gives the base64 of its public-key file, the
// form the app keeps its update key in.
inline std::string make_key(const fs::path& dir, const std::string& name) {
  fs::path pub = dir / (name + ".pub"), sec = dir / (name + ".key");
  EXPECT_EQ(run(fmt::format("minisign -G -W -p '{}' -s '{}' >/dev/null 2>&1", pub.string(),
                            sec.string())),
            0);
  return security::base64(read_text(pub));
}

// The base64 of the signature of `data` by the key `name` in `dir`; `flags`
// "-l" makes the legacy form.
inline std::string sign(const fs::path& dir, const std::string& name, const std::string& data,
                        const std::string& flags = "") {
  fs::path msg = dir / "message", sig = dir / "message.sig";
  write_text(msg, data);
  EXPECT_EQ(run(fmt::format("minisign -S -q {} -s '{}' -m '{}' -x '{}' </dev/null >/dev/null 2>&1",
                            flags, (dir / (name + ".key")).string(), msg.string(), sig.string())),
            0);
  return security::base64(read_text(sig));
}

// A tar stream written record by record.
class TarWriter {
 public:
  void add(const std::string& name, char type, const std::string& data = "", unsigned mode = 0644) {
    std::string h(512, '\0');
    put(h, 0, name.substr(0, 100));
    put(h, 100, fmt::format("{:07o}", mode));
    put(h, 108, "0000000");
    put(h, 116, "0000000");
    put(h, 124, fmt::format("{:011o}", data.size()));
    put(h, 136, fmt::format("{:011o}", 1700000000));
    h[156] = type;
    put(h, 257,
        std::string("ustar\0"
                    "00",
                    8));
    std::fill(h.begin() + 148, h.begin() + 156, ' ');
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    put(h, 148, fmt::format("{:06o}", sum));
    h[154] = '\0';
    out_ += h;
    out_ += data;
    out_.append((512 - data.size() % 512) % 512, '\0');
  }
  void file(const std::string& name, const std::string& data, unsigned mode = 0644) {
    add(name, '0', data, mode);
  }
  // A GNU long name record, then the entry.
  void long_name(const std::string& name, char type, const std::string& data = "") {
    add("././@LongLink", 'L', name + '\0');
    add(name.substr(0, 99), type, data);
  }
  // A pax header naming the path, then the entry.
  void pax_path(const std::string& name, char type, const std::string& data = "") {
    std::string record = " path=" + name + "\n";
    std::size_t len = record.size() + 1;
    while (std::to_string(len).size() + record.size() != len) ++len;
    add("PaxHeaders/x", 'x', std::to_string(len) + record);
    add("placeholder", type, data);
  }
  std::string gzip() const { return support::gzip(out_ + std::string(1024, '\0')); }

 private:
  static void put(std::string& h, std::size_t at, const std::string& v) {
    h.replace(at, v.size(), v);
  }
  std::string out_;
};

inline std::string helper_json(const std::string& build, const std::string& system) {
  return fmt::format(R"({{"build":"{}","system":"{}"}})", build, system);
}

}  // namespace follow::testing
