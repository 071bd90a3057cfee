#pragma once
// The card back end of the program: cards go through the share of the screen
// corner, to this process's own engine (drawn by its surface) or to the
// corner's host.
#include "engine/engine.h"
#include "protocol/session.h"
#include "share/share.h"
#include "surface/driver.h"

namespace tostary {

class EngineBackend final : public toast::protocol::Backend {
 public:
  EngineBackend(toast::engine::Engine& engine, toast::surface::Driver& driver);
  void post(toast::note::Note note) override;
  void close(const std::string& id) override;
  void dismiss_all() override;
  void set_options(const toast::note::Options& options) override;
  toast::note::Options options() override { return engine_.options(); }
  void configure(const toast::config::Config& config) override;

 private:
  toast::engine::Engine& engine_;
  toast::surface::Driver& driver_;
  toast::share::Share share_;
};

}  // namespace tostary
