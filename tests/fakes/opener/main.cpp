// A stand-in for the system's opener (xdg-open). It appends one line to the
// file named by $OMBREL_FAKE_OPENER_LOG for each run: its arguments, each
// written as a JSON string, separated by spaces. It opens nothing and ends
// with status 0, or with $OMBREL_FAKE_OPENER_STATUS when that is set, after
// $OMBREL_FAKE_OPENER_WAIT_MS milliseconds when that is set.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string quoted(const char* arg) {
  std::string out = "\"";
  for (const char* p = arg; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  const char* log = std::getenv("OMBREL_FAKE_OPENER_LOG");
  if (log && *log) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + quoted(argv[i]);
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
  if (const char* wait = std::getenv("OMBREL_FAKE_OPENER_WAIT_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(wait)));
  const char* status = std::getenv("OMBREL_FAKE_OPENER_STATUS");
  return status ? std::atoi(status) : 0;
}
