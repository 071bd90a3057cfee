#pragma once
// A plug-in of the app framework: set up once the app is built, and given the
// page commands of its own group ("plugin:<name>|<command>") that a grant allowed.
#include <string>

namespace framework {

class App;
class Invoke;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual void setup(App&) {}
  // Answers a page call of this plug-in's group; false when it has no such command.
  virtual bool handle(const Invoke&) { return false; }
};

}  // namespace framework
