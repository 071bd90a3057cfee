/*
 * Works out what lies beside the running executable and describes it as a Shipped value. find and
 * gatekeeper ask own_folder for the directory, then hand over to their _in variants, which take
 * any folder. Apart from an unknown own folder, a missing helper program is what makes the search
 * fail; a missing toast program or build stamp leaves its field empty.
 */
#include "helper/shipped.h"

#include <system_error>

#include <fmt/format.h>

#include "base/file.h"
#include "base/json.h"
#include "helper/os_error.h"
#include "stamp/stamp.h"

namespace helper {
namespace {

// helper.json is a few lines; anything near this size is not one.
constexpr std::size_t kMaxHelperJson = 1 << 20;

std::optional<std::string> build_in(const std::filesystem::path& folder) {
  // An unreadable file, broken JSON, or a "build" that is absent or not a string all count as
  // having no stamp, so a damaged helper.json does not stop the search.
  auto text = base::read_file(folder / "helper.json", kMaxHelperJson);
  if (!text) return std::nullopt;
  auto json = base::parse_json(*text, "helper.json");
  if (!json || !json->is_object()) return std::nullopt;
  auto it = json->find("build");
  if (it == json->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::uint64_t size_of(const std::optional<std::filesystem::path>& file) {
  if (!file) return 0;
  std::error_code ec;
  auto size = std::filesystem::file_size(*file, ec);
  // On an error file_size returns the largest value of its type, so the error code has to be
  // checked to get 0.
  return ec ? 0 : size;
}

}  // namespace

base::Result<std::filesystem::path> own_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::fail(os_error(ec));
  if (!exe.has_parent_path()) return base::fail("no folder for the app's program");
  return exe.parent_path();
}

base::Result<Shipped> Shipped::find(const std::optional<std::filesystem::path>& resources,
                                    std::string_view version) {
  auto folder = own_folder();
  if (!folder) return std::unexpected(folder.error());
  return find_in(*folder, resources, version);
}

base::Result<Shipped> Shipped::find_in(const std::filesystem::path& folder,
                                       const std::optional<std::filesystem::path>& resources,
                                       std::string_view version) {
  std::error_code ec;
  Shipped s;
  s.program = folder / exe_name("ombrel");
  if (!std::filesystem::is_regular_file(s.program, ec))
    return base::fail("the helper is missing from the app ({})", s.program.string());
  if (auto toast = folder / exe_name("tostary"); std::filesystem::is_regular_file(toast, ec))
    s.toast = toast;
  // The resources folder wins when it holds a "helper" directory; the fallback is taken without
  // looking whether it exists.
  if (resources && std::filesystem::is_directory(*resources / "helper", ec))
    s.helper = *resources / "helper";
  else
    s.helper = folder / "helper";
  s.build = build_in(s.helper);
  s.version = std::string(version);
  s.app_build = stamp::app_build(version);
  return s;
}

std::string Shipped::folder_name() const {
  // Version "2.0.0" with commit "abc123" gives "2.0.0-abc123"; without a stamp or a commit in it
  // the name is "2.0.0".
  if (build)
    if (auto commit = stamp::commit_of(*build)) return fmt::format("{}-{}", version, *commit);
  return version;
}

std::pair<std::uint64_t, std::uint64_t> Shipped::size_pair() const {
  return {size_of(program), size_of(toast)};
}

std::optional<std::filesystem::path> gatekeeper() {
  auto folder = own_folder();
  if (!folder) return std::nullopt;
  return gatekeeper_in(*folder);
}

std::optional<std::filesystem::path> gatekeeper_in(const std::filesystem::path& folder) {
  auto key = folder / exe_name("ombrel-key");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(key, ec)) return std::nullopt;
  return key;
}

std::string exe_name(std::string_view base) {
  return std::string(base);
}

}  // namespace helper
