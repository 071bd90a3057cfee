/*
 * Clears a server's home folder, along with the keychain entries its `machine.json` names. The
 * keys go first, through outside programs, because the record is needed to find them; then either
 * a fixed list of the app's own files and folders goes, or the whole home except `repos`. If the
 * keys could not be deleted, the record stays so that a later call can try again. Most failures
 * while deleting are gathered and returned as one message, so that one stubborn entry does not
 * stop the rest.
 */
#include "ombrels/clear_home.h"

#include <array>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/utf8.h"
#include "ombrels/run_program.h"

namespace ombrels {
namespace {

namespace fs = std::filesystem;

// These two lists are used only when the home is not cleared whole; a file the app newly keeps
// there stays behind unless it is named here.
constexpr std::array kOwnFiles = {"config.json",          "machine.json",
                                  "machine-secret.dpapi", "login-pending.dpapi",
                                  "keystore-stand-in.json", "login-pending.json",
                                  "repos.json",           "state.json",
                                  "assistant-folder.json", "own-binds.json"};
constexpr std::array kOwnFolders = {"worktrees", "cards", "sessions", "landing", "review-empty"};

// One program run; `tolerated` is an exit code that passes besides 0.
struct Command {
  std::string program;
  std::vector<std::string> args;
  std::optional<int> tolerated;
};

// The id becomes a program argument, so only 1 to 128 ASCII letters, digits, "-", "." and "_"
// pass: "pc-1.home" does, "pc 1" does not.
bool good_computer_id(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_'))
      return false;
  return true;
}

// Looks at the entry itself, not at what a link points to, so a dangling link counts as present
// and gets removed.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Deletes this computer's keychain entries for the server whose home holds
// `machine.json`; a home without a readable record has none to delete.
base::Status forget_keys(const fs::path& home, const Keystore& keystore) {
  auto text = base::read_file(home / "machine.json", 1 << 20);
  if (!text) return {};
  auto record = nlohmann::json::parse(*text, nullptr, false);
  if (!record.is_object()) return {};
  auto machine = record.find("machine"), store = record.find("keystore");
  if (machine == record.end() || store == record.end() || !machine->is_string() ||
      !store->is_string())
    return {};
  const std::string id = machine->get<std::string>(), kind = store->get<std::string>();
  if (!good_computer_id(id)) return base::fail(kBadComputerId);

  std::vector<Command> commands;
  if (kind == "secret-service") {
    commands.push_back(
        {keystore.secret_tool, {"clear", "service", helper_service(), "account", id}, 1});
  } else if (kind == "keychain" || kind == "gatekeeper") {
    // Checked before a command runs, so this refusal leaves the keychain as it was.
    if (kind == "gatekeeper" && !keystore.gatekeeper) return base::fail(kNoGatekeeper);
    std::error_code ec;
    if (fs::is_regular_file(keystore.security, ec))
      commands.push_back({keystore.security.string(),
                          {"delete-generic-password", "-s", helper_service(), "-a", id},
                          44});
    // With no tolerated code, the comparison below is against an empty optional, which equals no
    // number: an exit other than 0 fails.
    if (keystore.gatekeeper) commands.push_back({keystore.gatekeeper->string(), {"forget", id}, {}});
  }
  // Stops at the first failure; the commands after it are not run.
  for (const auto& c : commands) {
    auto status = run_program(c.program, c.args);
    if (!status) return std::unexpected(status.error());
    if (*status != 0 && *status != c.tolerated)
      return base::fail("the {} would not remove this computer's sign-in (exit {})", kind, *status);
  }
  return {};
}

std::string entry_name(const fs::path& path) {
  return base::utf8::sanitize(path.filename().native());
}

}  // namespace

// Entries are looked up by this name together with the computer's id, so a build with another
// value would not find them.
std::string helper_service() {
  return OMBREL_HELPER_KEYCHAIN_SERVICE;
}

base::Status clear_home(const fs::path& home, bool whole, const Keystore& keystore) {
  std::error_code ec;
  (void)fs::status(home, ec);
  // A home that is already gone is a success, so clearing twice is fine.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return {};
  // Anything else (no right to look, an I/O error) is no proof that it is gone.
  if (ec) return base::fail("{}: {}", base::utf8::sanitize(home.native()), ec.message());
  // Comes before the keys are touched, so a refused home loses nothing.
  if (whole && (present(home / "ombrels.json") || present(home / "front")))
    return base::fail("{} is a front door's home: only its Ombrel's own files go",
                      base::utf8::sanitize(home.native()));

  std::vector<std::string> errors;
  const auto keys = forget_keys(home, keystore);
  if (!keys) errors.push_back(keys.error());
  // The record names the keys still to delete: it stays until they are gone.
  auto keep = [&](std::string_view name) { return !keys && name == "machine.json"; };

  if (!whole) {
    for (const char* name : kOwnFiles) {
      if (keep(name) || !present(home / name)) continue;
      // An entry that vanished since the check is no error: remove then returns false and leaves
      // `ec` clear.
      if (fs::remove(home / name, ec); ec) errors.push_back(fmt::format("{}: {}", name, ec.message()));
    }
    for (const char* name : kOwnFolders) {
      if (!present(home / name)) continue;
      if (fs::remove_all(home / name, ec); ec)
        errors.push_back(fmt::format("{}: {}", name, ec.message()));
    }
  } else if (!present(home / "repos") && keys) {
    // The folder can go in one step only when nothing in it must stay. With `repos` there, or keys
    // left over, the entries go one by one: of `repos`, `machine.json` and `state.json` with keys
    // left, only `state.json` is deleted.
    if (fs::remove_all(home, ec); ec)
      return base::fail("could not remove {}: {}", base::utf8::sanitize(home.native()),
                        ec.message());
  } else {
    fs::directory_iterator it(home, ec);
    if (ec) return base::fail(ec.message());
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const auto name = entry_name(it->path());
      if (name == "repos" || keep(name)) continue;
      // Kept apart from `ec`, which belongs to the iterator, so a failed removal does not end the
      // loop.
      std::error_code entry_ec;
      // is_directory follows links, so the second test is what makes a linked folder go as a link,
      // its target untouched.
      const bool folder = it->is_directory(entry_ec) && !it->is_symlink(entry_ec);
      if (folder)
        fs::remove_all(it->path(), entry_ec);
      else
        fs::remove(it->path(), entry_ec);
      if (entry_ec) errors.push_back(fmt::format("{}: {}", name, entry_ec.message()));
    }
  }
  if (errors.empty()) return {};
  return base::fail(fmt::format("{}", fmt::join(errors, "; ")));
}

}  // namespace ombrels
