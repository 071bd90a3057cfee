// Where a terminal's link goes, by table, with the table's addresses
// cross-checked against Node's URL parser.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/url.h"
#include "term_links/route.h"

namespace {

using namespace term_links;

const std::set<std::string> kKnown = {"https://box.example", "http://127.0.0.1:8080"};

struct Case {
  std::string link;
  Destination want;
};

// Both tests walk this table, so a new row has to hold for Node's parser as well as for route. It
// is built on the first call and shared from then on.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"https://elsewhere.example/a?b=1", to::Outside{"https://elsewhere.example/a?b=1"}},
      {"  https://Elsewhere.example  ", to::Outside{"https://elsewhere.example/"}},
      {"https://box.example/cards/1?app=1&b=2#top",
       to::ServerPage{"https://box.example", "/cards/1?b=2#top"}},
      {"https://box.example/cards/1?app=1", to::ServerPage{"https://box.example", "/cards/1"}},
      {"https://box.example/a?%61pp=x&c=d%20e", to::ServerPage{"https://box.example", "/a?c=d+e"}},
      {"https://BOX.example:443/", to::ServerPage{"https://box.example", "/"}},
      {"http://127.0.0.1:8080/x", to::ServerPage{"http://127.0.0.1:8080", "/x"}},
      {"https://me@box.example/a", to::Outside{"https://me@box.example/a"}},
      {"https://me:pw@box.example/a", to::Outside{"https://me:pw@box.example/a"}},
      {"https://box.example:8443/a", to::Outside{"https://box.example:8443/a"}},
      {"http://box.example/a", to::Outside{"http://box.example/a"}},
      {"mailto:someone@example.com", to::Outside{"mailto:someone@example.com"}},
      {"mailto:", to::Refused{}},
      {"ombrel://open?card=web%2342", to::AppLink{"ombrel://open?card=web%2342"}},
      {"ombrel-dev://open/x", to::AppLink{"ombrel://open/x"}},
      {"OMBREL-DEV://Open/x", to::AppLink{"ombrel://Open/x"}},
      {"file:///etc/passwd", to::Refused{}},
      {"ftp://files.example/a", to::Refused{}},
      {"javascript:alert(1)", to::Refused{}},
      {"not a url", to::Refused{}},
      {"", to::Refused{}},
      {"https://", to::Refused{}},
  };
  return table;
}

// Comparing two variants checks which alternative they hold before its members, so a ServerPage
// never equals an Outside with the same address.
TEST(Route, SendsEachLinkWhereItBelongs) {
  for (const auto& c : cases()) EXPECT_EQ(route(c.link, kKnown), c.want) << c.link;
}

// Collects the command's standard output until end of file. A pipe that cannot be opened gives an
// empty string, which the JSON parser then rejects by throwing.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The parser the routing stands on reads every address of the table as a
// browser's does.
TEST(Route, ReadsTheTableAsNodesUrlDoes) {
  nlohmann::json inputs = nlohmann::json::array();
  for (const auto& c : cases()) inputs.push_back(c.link);
  const std::string file = ::testing::TempDir() + "route_inputs.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before node opens it.
  std::ofstream(file) << inputs.dump();
  // The script travels inside double quotes on a shell command line, so it must hold no double
  // quote, dollar sign or backquote of its own. With "node -e" the first argument after the script
  // is process.argv[1], here the file of inputs.
  const std::string script =
      "const inputs = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
      "console.log(JSON.stringify(inputs.map(s => { try { const u = new URL(s.trim());"
      " return {href: u.href, origin: u.origin, scheme: u.protocol.slice(0, -1),"
      " username: u.username, password: u.password, host: u.hostname, path: u.pathname,"
      " search: u.search, hash: u.hash}; } catch { return null; } })));";
  auto node = nlohmann::json::parse(run("node -e \"" + script + "\" " + file));
  ASSERT_EQ(node.size(), cases().size());
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const std::string& link = cases()[i].link;
    std::string trimmed = link;
    // For the empty link both searches find nothing: the first erase takes npos as its length, and
    // npos + 1 wraps to 0 in the second, so the string stays empty.
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    auto ours = base::Url::parse(trimmed);
    if (node[i].is_null()) {
      EXPECT_FALSE(ours.has_value()) << link;
      continue;
    }
    ASSERT_TRUE(ours.has_value()) << link;
    EXPECT_EQ(ours->href(), node[i]["href"]) << link;
    EXPECT_EQ(ours->scheme(), node[i]["scheme"]) << link;
    EXPECT_EQ(ours->username(), node[i]["username"]) << link;
    EXPECT_EQ(ours->password(), node[i]["password"]) << link;
    EXPECT_EQ(ours->hostname(), node[i]["host"]) << link;
    EXPECT_EQ(ours->pathname(), node[i]["path"]) << link;
    EXPECT_EQ(ours->search(), node[i]["search"]) << link;
    EXPECT_EQ(ours->hash(), node[i]["hash"]) << link;
    // For a scheme such as mailto Node reports the origin as the text "null", so origins are
    // compared for special schemes only.
    if (ours->special()) {
      EXPECT_EQ(ours->origin(), node[i]["origin"]) << link;
    }
  }
}

}  // namespace
