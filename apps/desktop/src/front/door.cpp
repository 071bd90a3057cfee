// The front door as holding and removing other servers see it.
#include "front/front.h"
#include "front/service.h"

namespace front {
namespace {

// Forwards the app's front-door interface to this module's free functions. install stores it
// inside the app, so it holds the app weakly: a strong pointer would make a cycle and keep the app
// alive. Each call that needs the app locks it anew and has its own answer for an app that is
// gone.
class Door final : public app::FrontDoor {
 public:
  explicit Door(const app::Shared& app) : app_(app) {}

  bool by_service() const override { return BY_SERVICE; }
  bool fallback() const override { return FALLBACK; }

  // The arguments are not used: the whole list is built again from the saved preferences, so a new
  // server must be saved there first.
  base::Status add_for_service(const std::string&, const std::string&) override {
    auto app = app_.lock();
    if (!app) return base::fail("The app is ending.");
    return front::add_for_service(*app);
  }
  helper::Keeper service_keeper(const std::string& origin) override {
    auto app = app_.lock();
    // The return type has no room for an error, so an ended app yields a keeper with no home, log
    // or callback.
    if (!app) return helper::Keeper::service({}, {}, {});
    return front::service_keeper(app, origin);
  }
  base::Status ensure() override {
    auto app = app_.lock();
    if (app && front::ensure(app)) return {};
    return base::fail(kNotRunning);
  }
  std::optional<helper::Keeper> routed_other(const std::string& origin) override {
    auto app = app_.lock();
    if (!app) return std::nullopt;
    return front::routed_other(app, origin);
  }
  base::Status add(const std::string& origin, const std::string& name,
                   std::uint32_t slot) override {
    auto app = app_.lock();
    if (!app) return base::fail(kNotRunning);
    return front::add(*app, origin, name, slot);
  }
  base::Status remove(const std::string& origin) override {
    auto app = app_.lock();
    if (!app) return base::fail(kNotRunning);
    return front::remove(*app, origin);
  }
  base::Status remove_from_list(const std::filesystem::path& ombrel_home,
                                const std::string& origin) override {
    // An origin that was not on the list counts as success too.
    auto removed = front::remove_from_list(ombrel_home, origin);
    if (!removed) return std::unexpected(removed.error());
    return {};
  }

 private:
  std::weak_ptr<app::App> app_;
};

}  // namespace

void install(const app::Shared& app) {
  app->front_door.with([&](std::shared_ptr<app::FrontDoor>& slot) {
    // A second install keeps the door already in the slot.
    if (!slot) slot = std::make_shared<Door>(app);
  });
}

}  // namespace front
