// The keeper build's marker filter, typeahead cleaning and PowerShell launch.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "term/shell.h"

using vsl_term::shell::OscFilter;
using vsl_term::shell::ShellEvent;
using K = ShellEvent::Kind;

namespace {

// The helpers fill `ShellEvent` by position: kind, text, code, then the running flag. A change in
// the order of its fields has to be followed here.
ShellEvent running(bool on) {
  return {K::Running, {}, {}, on};
}
ShellEvent reported(std::string folder) {
  return {K::ReportedCwd, std::move(folder), {}};
}
// `code` is `nullopt` when the marker carries no status or one that isn't a number, which is not
// the same as 0.
ShellEvent done(std::string command, std::optional<std::int32_t> code) {
  return {K::Done, std::move(command), code};
}

struct Fed {
  std::string out;
  std::vector<ShellEvent> events;
};

// One filter takes all the reads, so what it holds back from one read is still there for the next.
// Output and events add up over the reads, and the result doesn't tell which read gave what.
Fed feed_all(OscFilter& f, std::initializer_list<std::string_view> reads) {
  Fed r;
  for (auto bytes : reads) f.feed(bytes, r.out, r.events);
  return r;
}

TEST(KeeperOscFilter, SequencesAndWhatTheyGive) {
  struct Case {
    std::string in, out;
    std::vector<ShellEvent> events;
  } cases[] = {
      {"a\x1b]7;file:///Users/a/b%20c\x07z", "az", {reported("/Users/a/b c")}},
      {"\x1b]7;/tmp\x07", "", {}},
      {"\x1b]7;file://host\x1b\\", "", {}},
      {"\x1b]9;9;\"/tmp/x\"\x1b\\", "", {reported("/tmp/x")}},
      {"\x1b]9;9; /tmp/y \x07", "", {reported("/tmp/y")}},
      {"\x1b]9;9;\"\"\x07", "", {}},
      {"\x1b]9;9;\"\x07", "", {reported("\"")}},
      {"\x1b]9;9;\x07", "", {}},
      {"\x1b]133;A\x07", "", {running(false)}},
      {"\x1b]133;B\x07", "", {running(false)}},
      {"\x1b]133;C\x07", "", {running(true)}},
      {"\x1b]633;A;cl=m\x07", "", {running(false)}},
      {"\x1b]133;Z\x07\x1b]133;AB\x07\x1b]133;\x07\x1b]633;P;Cwd=/x\x07", "", {}},
      {"\x1b]133;D\x07", "", {done("", std::nullopt)}},
      {"\x1b]133;D; -7 \x07", "", {done("", -7)}},
      {"\x1b]633;E;ls\\x3b pwd;abc\x07\x1b]633;D;0\x07\x1b]633;D\x07",
       "",
       {done("ls; pwd", 0), done("", std::nullopt)}},
      {"\x1b]633;E;a\\\\b \\x+9c \\xZZ \\q\x07\x1b]633;D;x\x07",
       "",
       {done("a\\b \tc \\xZZ \\q", std::nullopt)}},
      {"\x1b]633;E;old\x07\x1b]633;E\x07\x1b]633;D;1\x07", "", {done("", 1)}},
      {"\x1b]7878;typeahead=bHMK\x07", "", {{K::Typeahead, "ls\n", {}}}},
      {"\x1b]7878;typeahead=\x07", "", {{K::Typeahead, "", {}}}},
      {"\x1b]7878;typeahead=/w==\x07", "", {{K::Typeahead, "\xff", {}}}},  // kept as bytes
      // Other sequences pass; the desktop markers still work.
      {"\x1b[31mred\x1b]0;t\x07\x1b]8;;u\x07\x1b]77;x\x07\x1b]9;4;1;50\x07",
       "\x1b[31mred\x1b]0;t\x07\x1b]8;;u\x07\x1b]77;x\x07\x1b]9;4;1;50\x07",
       {}},
      {"\x1b]7879;done; 42 ;aGk=\x07", "", {done("hi", 42)}},
  };
  for (const auto& c : cases) {
    // A fresh filter for each case, because a waiting command line or one of our own markers
    // changes what later sequences give. `true` selects the keeper build.
    OscFilter f(true);
    auto r = feed_all(f, {c.in});
    EXPECT_EQ(r.out, c.out) << c.in;
    EXPECT_EQ(r.events, c.events) << c.in;
  }
}

TEST(KeeperOscFilter, OurOwnMarkersSilenceThePromptMarks) {
  OscFilter f(true);
  // The first C comes before our cwd marker and still counts. After the marker the same C, and a
  // whole E and D pair, give no event, yet they are still removed from the output.
  auto r = feed_all(f, {"\x1b]133;C\x07", "\x1b]7878;cwd=/x\x07",
                        "\x1b]133;C\x07\x1b]633;E;ls\x07\x1b]633;D;0\x07"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.events, (std::vector<ShellEvent>{running(true), {K::Cwd, "/x", {}}}));

  // OSC 7 and OSC 9;9 are not our markers.
  OscFilter g(true);
  r = feed_all(g, {"\x1b]7;file:///a\x07\x1b]9;9;/b\x07\x1b]133;C\x07"});
  EXPECT_EQ(r.events, (std::vector<ShellEvent>{reported("/a"), reported("/b"), running(true)}));
}

TEST(KeeperOscFilter, ACommandLineWaitsAcrossReadsForItsEnd) {
  OscFilter f(true);
  // The command text has to outlive the read it came in: ordinary output passes through while
  // "make" waits for its D.
  auto r = feed_all(f, {"\x1b]633;E;make\x07", "output\n", "\x1b]633;D;2\x07"});
  EXPECT_EQ(r.out, "output\n");
  EXPECT_EQ(r.events, (std::vector<ShellEvent>{done("make", 2)}));
}

TEST(KeeperOscFilter, ASequenceSplitAtAnyByteGivesOneEvent) {
  // One sequence ends with BEL and the other with ESC and a backslash, so some cut also falls
  // between the two bytes of that ending.
  const std::string all = "before\x1b]7878;typeahead=bHMK\x07mid\x1b]7;file:///t\x1b\\after";
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    OscFilter f(true);
    auto r = feed_all(f, {std::string_view(all).substr(0, cut), std::string_view(all).substr(cut)});
    EXPECT_EQ(r.out, "beforemidafter") << cut;
    EXPECT_EQ(r.events, (std::vector<ShellEvent>{{K::Typeahead, "ls\n", {}}, reported("/t")}))
        << cut;
  }
  // The shortest beginnings are held back too.
  for (std::string_view first : {"\x1b", "\x1b]", "\x1b]7"}) {
    OscFilter f(true);
    Fed r;
    f.feed(first, r.out, r.events);
    EXPECT_EQ(r.out, "");
    // Builds whatever `first` left out. After a lone ESC the second read starts with "]7", after
    // "ESC ]" with "7", and after "ESC ]7" nothing is put in front of the semicolon.
    f.feed(std::string(";file:///q\x07").insert(0, std::string("\x1b]7").substr(first.size())),
           r.out, r.events);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.events, (std::vector<ShellEvent>{reported("/q")}));
  }
}

// Plain reads come back as they are, in place; a sequence cut between two
// reads, even right after its ESC, is still taken out whole.
TEST(KeeperOscFilter, PlainReadsPassInPlaceAndACutSequenceIsStillTakenOut) {
  const std::string all = "plain \x1b[1mbold\x1b[m\x1b]7;file:///t\x07" "after";
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    OscFilter f(true);
    std::string scratch, out;
    std::vector<ShellEvent> events;
    for (std::string_view read :
         {std::string_view(all).substr(0, cut), std::string_view(all).substr(cut)}) {
      // `got` is only a view, so it is copied to `out` before the next call can reuse `scratch`.
      std::string_view got = f.filter(read, scratch, events);
      out.append(got);
    }
    EXPECT_EQ(out, "plain \x1b[1mbold\x1b[mafter") << cut;
    EXPECT_EQ(events, (std::vector<ShellEvent>{reported("/t")})) << cut;
  }
  OscFilter f(true);
  std::string scratch;
  std::vector<ShellEvent> events;
  const std::string_view plain = "ls\r\n\x1b[01;34mdir\x1b[0m\r\n";
  // Comparing the pointers, not the text, proves that a plain read is handed back without a copy.
  EXPECT_EQ(f.filter(plain, scratch, events).data(), plain.data());
  EXPECT_EQ(f.filter("\x1b", scratch, events), "");  // may begin a sequence
  // The held ESC and this read together form an OSC 7, which is dropped, and only the line end
  // remains. The next plain read must again come back in place, so nothing may stay held.
  EXPECT_EQ(f.filter("]7;/x\x07\r\n", scratch, events), "\r\n");
  EXPECT_EQ(f.filter(plain, scratch, events).data(), plain.data());
}

TEST(KeeperOscFilter, TheDesktopBuildLeavesTheKeeperSequencesAlone) {
  // Without the argument the filter is the desktop build's. Even the typeahead marker then passes
  // through unchanged.
  OscFilter f;
  const std::string in =
      "\x1b]7;file:///a\x07\x1b]133;C\x07\x1b]7878;typeahead=bHMK\x07\x1b]9;9;/b\x07";
  auto r = feed_all(f, {in});
  EXPECT_EQ(r.out, in);
  EXPECT_TRUE(r.events.empty());
}

// Line ends become "\n" and those at the end are cut, so "a\rb\r" gives "a\nb". Escape sequences
// go as a whole, and an unended one takes the rest of the input with it. Control keys such as
// backspace are dropped without being applied, but a tab stays. A byte that isn't valid UTF-8
// turns into U+FFFD, whose bytes are EF BF BD.
TEST(CleanTypeahead, KeepsTheTextOfTheKeys) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ls\n", "ls"},
      {"a\x1b[Ab\r\n\r\n", "ab"},
      {"x\x1b]0;t\x07y", "xy"},
      {"x\x1bPq\x1b\\y", "xy"},
      {"x\x1b_unended", "x"},
      {"\n\n\n", ""},
      {"\tx", "\tx"},
      {"a\rb\r", "a\nb"},
      {"a\x1bOAb\x1bxc\x1b", "abc"},
      {"a\x1b[1;5", "a"},
      {"\x03\x7f\x08q", "q"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(vsl_term::shell::clean_typeahead(c.in), c.out) << c.in;
}

// The program is matched by its file name, whatever the case and with or without ".exe", so
// "pwsh-preview" is no match. An argument that already names a command, a file or a script gives
// `nullopt`. The value of an option is not taken for a script: the "x" after `-ConfigurationName`
// passes. `-NoExit` is added only when no spelling of it is there yet.
TEST(PwshLaunch, AddsTheScriptUnlessTheArgumentsDecide) {
  using vsl_term::shell::pwsh_launch;
  using V = std::vector<std::string>;
  const std::string s = "script";
  struct Case {
    V argv;
    std::optional<V> out;
  } cases[] = {
      {{"pwsh"}, V{"pwsh", "-NoExit", "-Command", s}},
      {{"pwsh", "-NoLogo"}, V{"pwsh", "-NoLogo", "-NoExit", "-Command", s}},
      {{"pwsh", "-NoExit"}, V{"pwsh", "-NoExit", "-Command", s}},
      {{"powershell", "/NOEXIT", "-wd:/tmp"},
       V{"powershell", "/NOEXIT", "-wd:/tmp", "-Command", s}},
      {{"C:\\Program Files\\PowerShell\\7\\PWSH.EXE"},
       V{"C:\\Program Files\\PowerShell\\7\\PWSH.EXE", "-NoExit", "-Command", s}},
      {{"/usr/bin/pwsh", "-ConfigurationName", "x"},
       V{"/usr/bin/pwsh", "-ConfigurationName", "x", "-NoExit", "-Command", s}},
      {{"pwsh", "-c", "ls"}, std::nullopt},
      {{"pwsh", "-File:x.ps1"}, std::nullopt},
      {{"pwsh", "/F", "x.ps1"}, std::nullopt},
      {{"pwsh", "script.ps1"}, std::nullopt},
      {{"pwsh", ""}, std::nullopt},
      {{"pwsh", "-NoLogo", "-EncodedCommand", "ZABpAHIA"}, std::nullopt},
      {{"pwsh", "-ec", "x"}, std::nullopt},
      {{"pwsh", "-CWA", "x"}, std::nullopt},
      {{"pwsh", "-CommandWithArgs", "x"}, std::nullopt},
      {{"bash"}, std::nullopt},
      {{"pwsh-preview"}, std::nullopt},
      {{}, std::nullopt},
  };
  // The last case has no arguments at all, and `back()` on an empty vector is undefined.
  for (const auto& c : cases)
    EXPECT_EQ(pwsh_launch(c.argv, s), c.out) << (c.argv.empty() ? "" : c.argv.back());
}

TEST(PwshLaunch, TheWorkingFolderHookWrapsStarship) {
  const std::string hook = vsl_term::shell::kPwshCwdHook;
  EXPECT_EQ(hook.find('\n'), std::string::npos);  // one line
  EXPECT_NE(hook.find("Contains('Invoke-Starship-PreCommand')"), std::string::npos);
  // The earlier function is kept under another name, since redefining it would otherwise lose it.
  // These checks look for the text only, not for its order or what it does when run.
  EXPECT_NE(hook.find("$global:__vsl_starship_pre = ${function:Invoke-Starship-PreCommand}"),
            std::string::npos);
  EXPECT_NE(hook.find("function global:Invoke-Starship-PreCommand {"), std::string::npos);
  // ESC "]9;9;" and the quoted provider path, ended by ST.
  EXPECT_NE(hook.find("\"$([char]27)]9;9;`\"$($vslLoc.ProviderPath)`\"$([char]27)\\\""),
            std::string::npos);
  EXPECT_NE(hook.find("'FileSystem'"), std::string::npos);
}

// A file that can't be opened reads as an empty string, so a missing script shows up as a failed
// comparison.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(KeeperBootstrap, TheKeeperBuildWritesItsOwnScripts) {
  using namespace vsl_term::shell;
  // The arguments after the command are whether to keep the prompt and whether this is the keeper
  // build. The scripts land in a folder of their own, which the test must delete after reading
  // them.
  auto zsh = bootstrap_with({"zsh"}, false, true);
  auto bash = bootstrap_with({"bash"}, false, true);
  ASSERT_TRUE(zsh && zsh->dir && bash && bash->dir);
  EXPECT_EQ(read_all(*zsh->dir / ".zshrc"), kKeeperZshScript);
  EXPECT_EQ(read_all(*bash->dir / "bashrc"), std::string(kKeeperBashScript) + kBashHooks);
  std::filesystem::remove_all(*zsh->dir);
  std::filesystem::remove_all(*bash->dir);
  // Left out, the last argument means the desktop build.
  auto desktop = bootstrap_with({"zsh"}, false);
  ASSERT_TRUE(desktop && desktop->dir);
  EXPECT_EQ(read_all(*desktop->dir / ".zshrc"), kZshScript);
  std::filesystem::remove_all(*desktop->dir);

  auto pwsh = bootstrap_with({"pwsh"}, false, true);
  ASSERT_TRUE(pwsh);
  EXPECT_EQ(pwsh->argv,
            (std::vector<std::string>{"pwsh", "-NoExit", "-Command", kKeeperPowerShellScript}));
  // With the person's prompt kept, the keeper script is rewritten as the
  // desktop one is, and its typeahead step is then skipped.
  auto kept = bootstrap_with({"pwsh"}, true, true);
  ASSERT_TRUE(kept);
  // PowerShell gets its script as an argument, not a file: it is the fourth one, after `-NoExit`
  // and `-Command`.
  const std::string& k = kept->argv[3];
  // The script must begin by saving the person's prompt function, because the definition right
  // behind it replaces that function.
  EXPECT_EQ(k.rfind("$global:VslUserPrompt = $function:prompt; function global:prompt {", 0), 0u);
  EXPECT_NE(k.find(" & $global:VslUserPrompt }; Clear-Host"), std::string::npos);
  EXPECT_EQ(k.find(" ' ' };"), std::string::npos);
  EXPECT_NE(k.find("if (-not $global:VslUserPrompt) {"), std::string::npos);
}

// No PowerShell here to run them: at least every brace and parenthesis closes
// in order.
TEST(KeeperBootstrap, ThePowerShellTextsAreBalanced) {
  for (const char* script :
       {vsl_term::shell::kKeeperPowerShellScript, vsl_term::shell::kPwshCwdHook}) {
    // A stack of the marks still open: each closing one must match the last. In "{(}" the brace
    // meets "(" and fails, though a plain count of braces would pass. Marks inside quoted text
    // count too, so an unpaired one there also fails.
    std::string open;
    for (const char* c = script; *c; ++c) {
      if (*c == '{' || *c == '(') open += *c;
      if (*c == '}' || *c == ')') {
        // Ends the test here, since `back()` and `pop_back()` are undefined on an empty string.
        ASSERT_FALSE(open.empty()) << script;
        EXPECT_EQ(open.back(), *c == '}' ? '{' : '(') << c;
        open.pop_back();
      }
    }
    EXPECT_EQ(open, "") << script;
  }
}

TEST(KeeperBootstrap, ThePowerShellScriptChecksThePreambleFile) {
  const std::string ps = vsl_term::shell::kKeeperPowerShellScript;
  EXPECT_EQ(ps.find('\n'), std::string::npos);  // one line
  const auto at = [&](std::string_view s) { return ps.find(s); };
  // The preamble comes after the screen is cleared; it is read and deleted
  // only when it is our own regular file directly in the temporary folder.
  const auto clear = at("Clear-Host;");
  const auto checks =
      at("if ($vslFile -is [IO.FileInfo] -and -not ($vslFile.Attributes -band "
         "[IO.FileAttributes]::ReparsePoint) -and $vslThere -and $vslMine) {");
  const auto read = at("[IO.File]::ReadAllText($vslFile.FullName, [Text.Encoding]::UTF8)");
  const auto remove = at("Remove-Item -LiteralPath $vslFile.FullName");
  const auto unset = at("Remove-Item Env:VSL_PREAMBLE");
  // This has to come before the comparisons: `npos` is the largest value, so a missing later piece
  // would otherwise pass as being in order.
  for (auto pos : {clear, checks, read, remove, unset}) ASSERT_NE(pos, std::string::npos);
  EXPECT_LT(clear, checks);
  EXPECT_LT(checks, read);
  EXPECT_LT(read, remove);
  EXPECT_LT(remove, unset);
  // 58 is the length of the searched text, so the script must end with exactly this command.
  // Anything added behind it breaks the check.
  EXPECT_EQ(ps.rfind("Remove-Item Env:VSL_PREAMBLE -ErrorAction SilentlyContinue"), ps.size() - 58);
  EXPECT_NE(at("[IO.Path]::GetDirectoryName($vslFile.FullName)"), std::string::npos);
  EXPECT_NE(at("[IO.Path]::GetTempPath()"), std::string::npos);
  EXPECT_NE(at("$vslFile.User -ceq [Environment]::UserName"), std::string::npos);
  EXPECT_NE(at("(Get-Acl -LiteralPath $vslFile.FullName).Owner -eq"), std::string::npos);
  // Typeahead: keys read without echo, NUL characters left out, base64 of UTF-8.
  EXPECT_NE(at("while ([Console]::KeyAvailable) { $vslKey = [Console]::ReadKey($true); "
               "if ($vslKey.KeyChar -ne [char]0) { $vslKeys += $vslKey.KeyChar } }"),
            std::string::npos);
  // Base64 contains neither BEL nor ESC, so a control key among those typed can't end the marker
  // early.
  EXPECT_NE(at("]7878;typeahead=$([Convert]::ToBase64String([Text.Encoding]::UTF8.GetBytes($"
               "vslKeys)))$([char]7)"),
            std::string::npos);
}

}  // namespace
