/*
 * Runs the application between the event loop, its windows and the scripts of its pages. A page's
 * call is read, counted against the page's bound, checked by the authority under its labels and
 * origin, then offered to the check hook and after it to the framework, a plug-in or the app's
 * handler. Answers and events travel back as scripts evaluated in the web view. Calls and
 * listeners carry the number of the page that made them, so an old document's work does not reach
 * its successor. Window records are used on the main thread; a mutex guards the listeners.
 */
#include "framework/app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "framework/message/call_message.h"
#include "framework/detail/records.h"
#include "framework/page_script.h"
#include "platform/appkit/application.h"
#include "platform/webkit/webkit.h"

namespace framework {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

std::string json_text(const nlohmann::json& value) {
  // Bytes that are not valid UTF-8 are replaced; the library's default would throw in the middle
  // of an answer.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The pages of the window or web view `label`.
auto to_label(std::string label) {
  return [label = std::move(label)](const std::string& webview, const std::string& window) {
    return webview == label || window == label;
  };
}

}  // namespace

tessin::event_loop::EventLoop<Job>& event_loop() {
  // Made once and kept for the process: the shell has one application.
  static auto* loop = new tessin::event_loop::EventLoop<Job>();
  return *loop;
}

// Holds the App weakly, so the loop does not keep it alive. Queued jobs run even when the App is
// gone, because ~App hands its records over as such a job.
tessin::event_loop::Callback<Job> Native::closure(std::weak_ptr<App> weak) {
  return [weak](tessin::event::Event<Job> e, auto&, tessin::event_loop::ControlFlow& cf) {
    auto app = weak.lock();
    if (auto* job = std::get_if<tessin::event::UserEvent<Job>>(&e)) {
      if (job->value) job->value();
    }
    if (!app) return;
    if (auto* n = std::get_if<tessin::event::NewEvents>(&e)) {
      if (std::holds_alternative<tessin::event::cause::Init>(n->cause)) app->ready();
    } else if (auto* w = std::get_if<tessin::event::WindowEvent>(&e)) {
      window_event(*app, w->window_id, w->event);
    } else if (auto* r = std::get_if<tessin::event::Reopen>(&e)) {
      app->deliver_run_event(run_event::Reopen{r->has_visible_windows});
    } else if (std::holds_alternative<tessin::event::LoopDestroyed>(e)) {
      app->deliver_run_event(run_event::Exit{});
    }
    // The exit code takes effect at the next event handled here. Without run(), as when attached
    // for tests, it never ends the loop.
    cf = app->exit_code_ && app->running_
             ? tessin::event_loop::ControlFlow::exit_with_code(*app->exit_code_)
             : tessin::event_loop::ControlFlow::wait();
  };
}

// Translates the loop's event, tells the window's handlers and then the run-event hook, and at the
// end applies the default action for closing or destruction.
void Native::window_event(App& app, tessin::event::WindowId id,
                          const tessin::event::WindowEventKind& kind) {
  auto& r = *app.records_;
  auto found = r.labels_by_id.find(id);
  if (found == r.labels_by_id.end()) return;
  std::string label = found->second;
  namespace we = tessin::event::window_event;
  // Handlers get a pointer to this local, so a veto has to be set before the handler returns.
  bool prevented = false;
  std::optional<WindowEventKind> out;
  if (std::holds_alternative<we::CloseRequested>(kind))
    out = window_event::CloseRequested{&prevented};
  else if (auto* f = std::get_if<we::Focused>(&kind))
    out = window_event::Focused{f->focused};
  else if (auto* m = std::get_if<we::Moved>(&kind))
    out = window_event::Moved{m->position.x, m->position.y};
  else if (auto* s = std::get_if<we::Resized>(&kind))
    out = window_event::Resized{s->size.width, s->size.height};
  else if (auto* c = std::get_if<we::ScaleFactorChanged>(&kind))
    out = window_event::ScaleFactorChanged{c->scale_factor,
                                           c->new_inner_size ? c->new_inner_size->width : 0u,
                                           c->new_inner_size ? c->new_inner_size->height : 0u};
  else if (std::holds_alternative<we::Destroyed>(kind))
    out = window_event::Destroyed{};
  else if (auto* t = std::get_if<we::ThemeChanged>(&kind))
    out = window_event::ThemeChanged{t->theme == tessin::event::Theme::Dark};
  // Kinds with no counterpart in the framework go no further.
  if (!out) return;
  WindowEvent event{label, *out};
  // The window's own handlers first, then the run-event handler.
  if (auto h = r.window_handlers.find(label); h != r.window_handlers.end()) {
    auto handlers = h->second;  // a handler may add or drop handlers
    for (auto& fn : handlers) fn(event);
  }
  app.deliver_run_event(event);
  if (std::holds_alternative<window_event::CloseRequested>(*out)) {
    // The window closes here unless one of the handlers or the hook objected.
    if (!prevented) (void)app.close_window(label);
  } else if (std::holds_alternative<window_event::Destroyed>(*out)) {
    r.labels_by_id.erase(id);
    // A new window may already carry the same label; its handlers are then kept.
    if (!r.windows.contains(label)) r.window_handlers.erase(label);
    // The last window's end asks for exit without a code, which request_exit() turns into 0 unless
    // the hook prevents it.
    if (r.windows.empty()) app.request_exit(std::nullopt);
  }
}

// ---- Invoke ----

void Invoke::resolve(const nlohmann::json& answer) const {
  // take() lets one answer through, so a second resolve or reject of the same call does nothing.
  if (!answered_->take()) return;
  if (auto app = app_.lock()) app->answer(webview_label, page_, ok_, json_text(answer));
}

void Invoke::resolve_text(const base::JsonText& answer) const {
  if (!answered_->take()) return;
  // The text is JSON already and is passed on without being parsed or written again.
  if (auto app = app_.lock()) app->answer(webview_label, page_, ok_, answer.text());
}

void Invoke::reject(const std::string& error) const {
  if (!answered_->take()) return;
  if (auto app = app_.lock()) app->answer(webview_label, page_, err_, json_text(error));
}

base::Result<Channel> Invoke::channel(const std::string& name) const {
  // Arguments that are not an object yield end() and fall into the same error as a missing name.
  auto it = args.is_object() ? args.find(name) : args.end();
  if (it == args.end() || !it->is_string() || !it->get<std::string>().starts_with(kChannelPrefix))
    return base::fail("The argument {} is not a channel", name);
  std::string number = it->get<std::string>().substr(kChannelPrefix.size());
  // At most 9 digits: 999999999 fits in 32 bits, so neither stoul nor the cast can overflow.
  // "__CHANNEL__:7" gives channel 7.
  if (number.empty() || number.size() > 9 || !std::all_of(number.begin(), number.end(), ::isdigit))
    return base::fail("The argument {} is not a channel", name);
  Channel c;
  c.app_ = app_;
  c.label_ = webview_label;
  // The channel remembers its page, as the call does, and not just the label, which a later
  // document will share.
  c.page_ = page_;
  c.id_ = static_cast<std::uint32_t>(std::stoul(number));
  return c;
}

// ---- App: building and running ----

App::App(Context context, Hooks hooks)
    : context_(std::move(context)),
      hooks_(std::move(hooks)),
      records_(std::make_unique<Records>()) {
  // The authority gets its own copies, so capabilities added later do not show up in context_.
  authority_ = std::make_unique<acl::Authority>(context_.manifests, context_.resolved);
}

namespace {

void close_all(App::Records& records) {
  // Web views go first, while the windows that hold them still exist.
  records.webviews.clear();
  for (auto& [label, w] : records.windows) w->window.inner().ns_window()->close();
  records.windows.clear();
}

}  // namespace

App::~App() {
  if (appkit::is_main_thread()) {
    close_all(*records_);
    return;
  }
  // The last owner was a worker thread (a watchdog or a task ending after the
  // rest let go). Web views may only end on the main thread, so the records
  // go to the loop; with the loop closed they are left to the process's end,
  // since touching them here would abort.
  App::Records* records = records_.release();
  // Without a proxy the App never got as far as build() connecting it to the loop, so there is
  // nowhere to send the records.
  if (!records->proxy) return;
  // A copy, because the loop may run the job and delete the records while send_event() is still at
  // work on this thread.
  auto proxy = *records->proxy;
  (void)proxy.send_event([records] {
    close_all(*records);
    delete records;
  });
}

base::Result<std::shared_ptr<App>> App::build(Context context, InvokeHandler handler,
                                              std::vector<std::unique_ptr<Plugin>> plugins) {
  return build(std::move(context), Hooks{.invoke = std::move(handler)}, std::move(plugins));
}

// Must run on the event-loop thread. The order counts: the proxy is in place before the plug-ins'
// setup, which may already queue jobs through the App.
base::Result<std::shared_ptr<App>> App::build(Context context, Hooks hooks,
                                              std::vector<std::unique_ptr<Plugin>> plugins) {
  if (!platform::webkit::is_main_thread())
    return base::fail("The app must be built on the event-loop thread");
  if (!context.assets) return base::fail("The application context holds no page files");
  // Module scripts with `crossorigin` need the page scheme to answer CORS
  // requests, and 'self' sources need it treated like a secure origin.
  static bool page_scheme_set = false;
  if (!page_scheme_set) {
    page_scheme_set = true;
    platform::webkit::each_context([](WebKitWebContext* web) {
      WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
      webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    });
  }
  std::shared_ptr<App> app(new App(std::move(context), std::move(hooks)));
  app->records_->proxy.emplace(event_loop().create_proxy());
  app->plugins_ = std::move(plugins);
  for (auto& p : app->plugins_) p->setup(*app);
  return app;
}

base::Status App::open_display() {
  if (appkit::Application::open_display()) return {};
  // Tells a missing DISPLAY setting from a display that refuses, so the user sees which one to
  // mend.
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return base::fail("there is no display to show its windows on");
  return base::fail("the display {} could not be opened", display);
}

void App::run() {
  running_ = true;
  event_loop().run(Native::closure(weak_from_this()));
}

// Launching happens once per process and reaches ready() through the Init event; later Apps in the
// same test process call it directly.
void App::attach_for_tests() {
  static bool launched = false;
  event_loop().install_for_tests(Native::closure(weak_from_this()));
  if (!launched) {
    launched = true;
    appkit::Application::shared().delegate()->did_finish_launching();  // runs `ready` through Init
  } else {
    ready();
  }
}

void App::ready() {
  // Init may come after a direct call, or the other way round; setup and the Ready event still
  // happen once.
  if (ready_) return;
  ready_ = true;
  if (hooks_.setup) hooks_.setup(*this);
  deliver_run_event(run_event::Ready{});
}

void App::deliver_run_event(const RunEvent& event) {
  if (hooks_.run_event) hooks_.run_event(*this, event);
}

// The hook may veto by setting the flag during the call. Otherwise the code is stored and the loop
// woken, so that the closure comes round and reads it.
void App::request_exit(std::optional<std::int32_t> code) {
  bool prevented = false;
  deliver_run_event(run_event::ExitRequested{code, &prevented});
  if (prevented) return;
  exit_code_ = code.value_or(0);
  appkit::wake_up();
}

void App::exit(std::int32_t code) {
  std::weak_ptr<App> weak = weak_from_this();
  // Queued even on the main thread, so ExitRequested is not delivered inside the caller's own
  // work.
  run_later([weak, code] {
    if (auto app = weak.lock()) app->request_exit(code);
  });
}

// On the main thread the job runs before this returns, ahead of jobs already queued; from other
// threads it waits its turn.
void App::run_on_main(std::function<void()> job) {
  if (appkit::is_main_thread()) return job();
  run_later(std::move(job));
}

void App::run_later(std::function<void()> job) {
  // A closed loop drops the job: nothing runs on the main thread any more.
  (void)records_->proxy->send_event(std::move(job));
}

std::string App::page_url(const std::string& path) {
  // "index.html" and "/index.html" give the same URL; one leading slash is dropped.
  return std::string(kPageOrigin) + "/" + (path.starts_with("/") ? path.substr(1) : path);
}

const nlohmann::json* App::plugin_config(const std::string& name) const {
  auto it = context_.plugins.find(name);
  // The pointer leads into context_, so it must not be kept beyond the App's life.
  return it == context_.plugins.end() ? nullptr : &it->second;
}

Plugin* App::plugin(const std::string& name) const {
  for (const auto& p : plugins_)
    if (p->name() == name) return p.get();
  return nullptr;
}

base::Status App::add_capability(acl::Capability capability) {
  return authority_->add_capability(std::move(capability));
}

// ---- Answers, events and listeners ----

void App::run_in(const std::string& label, std::uint64_t page, std::string script,
                 std::function<void()> done) {
  std::weak_ptr<App> weak = weak_from_this();
  run_on_main([weak, label, page, script = std::move(script), done = std::move(done)]() mutable {
    auto app = weak.lock();
    auto* w = app ? app->records_->webview(label) : nullptr;
    // The label may by now show another document, or nothing at all. The script is then dropped,
    // but `done` still runs, so a sender waiting on it can go on.
    if (!w || w->page != page) {
      if (done) done();
    } else if (!done) {
      (void)w->view->evaluate_script(script);
    } else if (!w->view->evaluate_script_with_callback(script, [done](std::string) { done(); })) {
      done();
    }
  });
}

void App::answer(const std::string& label, std::uint64_t page, std::uint32_t callback,
                 const std::string& value_json) {
  // The page number is the one the call was made under, so a late answer is not evaluated in the
  // document that replaced it.
  run_in(label, page, callback_script(callback, value_json));
}

void App::deliver_event(
    const std::string& event, std::string payload_json, nlohmann::json payload,
    std::function<bool(const std::string& label, const std::string& window_label)> to) {
  // Listeners are copied under the lock and called without it, so a native handler may itself
  // listen or unlisten.
  std::vector<Listener> targets;
  {
    std::lock_guard lock(listeners_mu_);
    for (const auto& l : listeners_)
      if (l.event == event) targets.push_back(l);
  }
  if (targets.empty()) return;
  std::weak_ptr<App> weak = weak_from_this();
  run_on_main([weak, targets = std::move(targets), event, payload_json = std::move(payload_json),
               payload = std::move(payload), to = std::move(to)] {
    auto app = weak.lock();
    if (!app) return;
    // Each page hears all its listeners of the event in one evaluation, in
    // the order they listened, however many they are.
    std::vector<std::pair<std::string, std::vector<std::pair<std::uint32_t, std::uint64_t>>>> pages;
    for (const auto& l : targets) {
      if (l.native) {
        // Native listeners hear broadcasts alone; an event addressed to a label passes them by.
        if (!to) l.native(payload);
        continue;
      }
      auto* w = app->records_->webview(l.webview_label);
      // A listener registered by an earlier document under this label is skipped.
      if (!w || w->page != l.page) continue;
      if (to && !to(w->label, w->window_label)) continue;
      auto page = std::find_if(pages.begin(), pages.end(),
                               [&](const auto& p) { return p.first == l.webview_label; });
      if (page == pages.end()) page = pages.insert(pages.end(), {l.webview_label, {}});
      page->second.emplace_back(l.handler, l.id);
    }
    const std::string event_json = json_text(event);
    // The web view is looked up again, because a native handler called above may have closed it.
    for (const auto& [label, listeners] : pages)
      if (auto* w = app->records_->webview(label))
        (void)w->view->evaluate_script(event_script(event_json, payload_json, listeners));
  });
}

void App::emit(const std::string& event, const nlohmann::json& payload) {
  deliver_event(event, json_text(payload), payload, nullptr);
}

void App::emit_to(const std::string& label, const std::string& event,
                  const nlohmann::json& payload) {
  // The parsed payload can be null here: it is meant for native listeners, and they do not hear
  // addressed events.
  deliver_event(event, json_text(payload), nullptr, to_label(label));
}

void App::emit_text_to(const std::string& label, const std::string& event,
                       const base::JsonText& payload) {
  deliver_event(event, payload.text(), nullptr, to_label(label));
}

std::uint64_t App::listen(const std::string& event,
                          std::function<void(const nlohmann::json&)> handler) {
  std::lock_guard lock(listeners_mu_);
  std::uint64_t id = next_listener_++;
  // The empty label and page 0 are placeholders; what marks a native listener is the handler
  // stored last.
  listeners_.push_back({id, event, {}, 0, 0, std::move(handler)});
  return id;
}

void App::unlisten(std::uint64_t id) {
  std::lock_guard lock(listeners_mu_);
  // Matches native listeners alone, so app code cannot remove a page's listener by its number.
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.native; });
}

void App::page_committed(const std::string& label) {
  auto* w = records_->webview(label);
  if (!w) return;
  // A new document: what the old page registered or waits for goes with it.
  w->page = records_->next_serial++;
  // The old page's calls still answer into their own count, to no one.
  w->waiting = std::make_shared<std::atomic<std::size_t>>(0);
  w->listeners = 0;
  w->logged_too_large = w->logged_waiting = w->logged_listeners = false;
  records_->pipes->drop(label, w->page);
  if (w->shell_keys) {
    // The flag belonged to the old document, so the window's shortcuts are worked out again
    // without it.
    w->shell_keys = false;
    refresh_shell_keys(w->window_label);
  }
  std::lock_guard lock(listeners_mu_);
  std::erase_if(listeners_,
                [&](const Listener& l) { return !l.native && l.webview_label == label; });
}

void App::refresh_shell_keys(const std::string& window_label) {
  auto* window = records_->window(window_label);
  if (!window) return;
  // One web view asking for the shell's keys is enough for its whole window.
  bool on = false;
  for (const auto& [label, v] : records_->webviews)
    on = on || (v->window_label == window_label && v->shell_keys);
  // The shortcuts are shown again just when the state really changes.
  if (!window->keys || on == window->keys->shell) return;
  window->keys->shell = on;
  show_shortcuts(*window);
}

// ---- Page calls ----

void App::log(const std::string& line) const {
  if (hooks_.log) hooks_.log(line);
}

// Takes one message from a page. The steps run from cheap to specific: origin of the message,
// size, form, waiting bound, grant and then the handlers. Each refusal ends the call with one
// rejection.
void App::on_message(const std::string& label, std::uint64_t instance, const std::string& body,
                     const std::string& url, bool main_frame, std::optional<std::size_t> cut) {
  auto* w = records_->webview(label);
  // A message posted by an earlier web view of the same label has another instance number and is
  // dropped.
  if (!w || w->instance != instance) return;
  // Only the top page holds the IPC object; a sub-frame's message is not a call.
  if (!main_frame) return;
  // A message over the bound is never read as JSON: its first part names the
  // call to refuse, at the cost of its length only.
  std::optional<call_message::Message> read_message;
  if (cut) {
    const std::size_t most = vorl::max_script_message();
    // The start of the message yields the call's callbacks, so the page gets an error instead of
    // waiting for an answer that never comes.
    read_message = call_message::read_start(
        body, fmt::format("The page's message is too large for the app: {} bytes, of which it "
                          "reads at most {}.",
                          *cut, most));
    // exchange() returns the old flag, so this is logged once per document; page_committed()
    // resets it.
    if (!std::exchange(w->logged_too_large, true))
      log(
          fmt::format("bridge: {}: a message of {} bytes was refused, over the {} the app reads "
                      "(its page's later ones are not logged)",
                      label, *cut, most));
  } else {
    read_message = call_message::read(body);
  }
  auto& message = *read_message;
  // The page script's word on where the focus is: no command, nothing to grant.
  if (auto* keys = std::get_if<call_message::ShellKeys>(&message)) {
    w->shell_keys = keys->on;
    return refresh_shell_keys(w->window_label);
  }
  auto* read = std::get_if<call_message::Call>(&message);
  auto* refused = std::get_if<call_message::Refused>(&message);
  // What is neither a call nor a refusal carries no callback to answer, so it is dropped.
  if (!read && !refused) return;
  Invoke call;
  call.app_ = weak_from_this();
  call.page_ = w->page;
  call.ok_ = read ? read->ok : refused->ok;
  call.err_ = read ? read->err : refused->err;
  call.command = read ? std::move(read->command) : refused->command;
  if (read) call.args = std::move(read->args);
  call.window_label = w->window_label;
  call.webview_label = label;
  call.url = url;
  // The slash counts: without it, a longer host that merely begins with the page origin would pass
  // as local.
  call.origin = url.starts_with(std::string(kPageOrigin) + "/") ? acl::Origin{true, {}}
                                                                : acl::Origin{false, url};

  // The page's calls that wait for their answer are bounded; this one is
  // counted among them until it is answered.
  if (w->waiting->load() >= kMaxWaitingCalls) {
    if (!std::exchange(w->logged_waiting, true))
      log(
          fmt::format("bridge: {}: a call of {} was refused: its page has {} calls waiting "
                      "(its page's later refusals are not logged)",
                      label, call.command.empty() ? "no command" : call.command, kMaxWaitingCalls));
    return call.reject(
        fmt::format("This page already has {} calls waiting for the app; this one was refused.",
                    kMaxWaitingCalls));
  }
  w->waiting->fetch_add(1);
  call.answered_->waiting = w->waiting;

  // A command no manifest names is refused like an ungranted one, so a page
  // cannot tell which commands exist; a call that cannot be read is refused
  // after the grant check, as a wrong argument would be, for the same reason.
  if (refused && refused->command.empty()) return call.reject(refused->error);
  auto allowed =
      authority_->check(call.command, call.window_label, call.webview_label, call.origin);
  if (!allowed) return call.reject(allowed.error());
  if (refused) return call.reject(refused->error);
  // Handlers find here the entries that allowed the call, so they need not ask the authority
  // again.
  call.entries = std::move(*allowed);
  // When the hook returns true it has taken over the call, and the answer is then its own duty.
  if (hooks_.check && hooks_.check(call)) return;
  if (call.command.starts_with("plugin:")) {
    // The framework's own commands come first, so a plug-in cannot replace one of them.
    if (framework_command(call)) return;
    // In "plugin:dialog|open" the bar is at 13, so 6 characters from position 7 give "dialog".
    std::string group = call.command.substr(7, call.command.find('|') - 7);
    if (Plugin* p = plugin(group); p && p->handle(call)) return;
    return call.reject("Command " + call.command + " not found");
  }
  if (!hooks_.invoke || !hooks_.invoke(call)) call.reject("Command " + call.command + " not found");
}

// Returns true when the command was handled, which includes being rejected; false lets the
// plug-ins try.
bool App::framework_command(const Invoke& call) {
  const std::string& c = call.command;
  const auto& args = call.args;
  if (c == "plugin:event|listen") {
    // contains() is false for anything but an object, so malformed arguments end in this rejection
    // too. Negative and fractional handlers are refused as well.
    if (!args.contains("event") || !args["event"].is_string() || !args.contains("handler") ||
        !args["handler"].is_number_unsigned()) {
      call.reject("Listening needs an event name and a handler");
      return true;
    }
    // A page's listeners are bounded; those of a page already gone count for nothing.
    auto* w = records_->webview(call.webview_label);
    if (!w || w->page != call.page_) {
      call.reject("This page is gone.");
      return true;
    }
    // The count sits on the web view and starts at 0 with each document, so one page's listeners
    // do not use up another's share.
    if (w->listeners >= kMaxListeners) {
      if (!std::exchange(w->logged_listeners, true))
        log(
            fmt::format("bridge: {}: a listener was refused: its page has {} "
                        "(its page's later refusals are not logged)",
                        call.webview_label, kMaxListeners));
      call.reject(
          fmt::format("This page already has {} listeners; the app takes no more.", kMaxListeners));
      return true;
    }
    ++w->listeners;
    std::uint64_t id = 0;
    {
      std::lock_guard lock(listeners_mu_);
      id = next_listener_++;
      listeners_.push_back({id, args["event"].get<std::string>(), call.webview_label, call.page_,
                            args["handler"].get<std::uint32_t>(), nullptr});
    }
    // The page gets the listener's number and passes it back as "eventId" to unlisten.
    call.resolve(id);
    return true;
  }
  if (c == "plugin:event|unlisten") {
    std::uint64_t id = args.value("eventId", std::uint64_t{0});
    std::size_t of_page = 0;
    {
      std::lock_guard lock(listeners_mu_);
      std::erase_if(listeners_, [&](const Listener& l) {
        // Both number and label must match, so a page cannot remove a listener of another web view
        // or a native one.
        const bool gone = l.id == id && l.webview_label == call.webview_label;
        if (gone && l.page == call.page_) ++of_page;
        return gone;
      });
    }
    if (auto* w = records_->webview(call.webview_label); w && w->page == call.page_)
      w->listeners -= std::min(w->listeners, of_page);
    call.resolve(nullptr);
    return true;
  }
  // A page's emit reaches native listeners and all pages that listen; emit_to reaches the pages of
  // one window or web view.
  if (c == "plugin:event|emit" || c == "plugin:event|emit_to") {
    std::string event = args.value("event", "");
    nlohmann::json payload = args.value("payload", nlohmann::json());
    if (c == "plugin:event|emit")
      emit(event, payload);
    else
      emit_to(args.value("target", nlohmann::json::object()).value("label", ""), event, payload);
    call.resolve(nullptr);
    return true;
  }
  // The comma answers the call first and then returns true as the handled mark.
  if (c == "plugin:app|version") return call.resolve(context_.package.version), true;
  if (c == "plugin:app|name") return call.resolve(context_.package.name), true;
  if (c == "plugin:webview|get_all_webviews") return call.resolve(webview_labels()), true;
  if (c.starts_with("plugin:window|")) return window_command(call);
  return false;
}

}  // namespace framework
