/*
 * Carries out the person's actions on the update window, the app menu and the tray. Each one
 * changes the shared status under its lock, releases the lock and then publishes, because
 * publishing takes the same lock again. The window's open flag is set before publishing, so the
 * view already holds the window's keys when the window opens.
 */
#include "update/window.h"

#include "update/check.h"
#include "update/decide.h"
#include "update/status.h"
#include "update/view.h"

namespace update {

void show(const HostPtr& host) {
  {
    std::lock_guard lock(STATUS().lock);
    STATUS().status.window_open = true;
  }
  publish(*host);
  host->open_window();
}

void closed(const HostPtr& host) {
  {
    std::lock_guard lock(STATUS().lock);
    Status& s = STATUS().status;
    s.window_open = false;
    s.check_error.reset();
    s.check_version.reset();
  }
  publish(*host);
}

void pressed(const HostPtr& host) {
  host->log("update: the person pressed Check for updates");
  // Marking comes before show(), so what it records is in the view published there. The check
  // starts only if mark_check() returned true.
  bool start = mark_check();
  show(host);
  if (start) check_now(host);
}

std::string menu_words() {
  std::lock_guard lock(STATUS().lock);
  return menu_words(STATUS().status);
}

void menu_pressed(const HostPtr& host) {
  bool ready = false;
  {
    std::lock_guard lock(STATUS().lock);
    ready = STATUS().status.ready.has_value();
  }
  // The lock is already released here, since both paths go on to show(), which takes it.
  if (!ready) return pressed(host);
  host->log("update: the person chose Restart for the new Ombrel in the tray");
  (void)install_now(host);
  show(host);
}

void pretend_ready(const HostPtr& host, const std::string& version,
                   std::function<base::Status()> install) {
  {
    // Both locks are held so that the pending install and the ready version change together. Code
    // that needs both must take them in this order.
    std::lock_guard lock(STATUS().lock);
    {
      std::lock_guard pending(PENDING().lock);
      PENDING().pending = Pending{version, std::move(install)};
    }
    STATUS().status.ready = version;
  }
  publish(*host);
}

}  // namespace update
