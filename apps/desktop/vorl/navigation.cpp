// Navigation decisions, page-load events, the end of a page's content process,
// downloads, and the pinned local certificate's port.
#include <gio/gio.h>

#include "platform/webkit/webkit.h"
#include "vorl/download_name.h"
#include "vorl/inner.h"
#include "vorl/trusted.h"

namespace vorl {
namespace {

// Gives an empty string when the view has no address yet or the address is not valid UTF-8, so
// handlers get only well-formed text.
std::string current_url(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_utf8_validate(uri, -1, nullptr) ? uri : "";
}

// A load the app allows goes ahead, unless it is for 127.0.0.1 at a port no
// pinned certificate is pinned for and the server there shows a pinned one:
// the engine's allowance holds for the host, the pin for its port only.
void decide_after_port_check(WebKitPolicyDecision* decision, const char* uri) {
  // No port means there is nothing to look up, and the load is allowed at once.
  auto port = trusted::port_to_check(uri);
  if (!port) return webkit_policy_decision_use(decision);
  // The answer may come after the signal handler has returned. This reference keeps the decision
  // alive until then, and the callback drops it once it has answered; without it the engine could
  // free a decision still waiting.
  g_object_ref(decision);
  trusted::port_refused(*port, [decision](bool refused) {
    if (refused)
      webkit_policy_decision_ignore(decision);
    else
      webkit_policy_decision_use(decision);
    g_object_unref(decision);
  });
}

// TRUE tells the engine that the decision is answered here, now or later through the port check;
// FALSE leaves it to the default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* inner = static_cast<InnerWebView*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      // The order of the tests matters: take_click runs only for a user gesture that has an
      // address, so other navigations never reach it. It also runs before the app's handler is
      // asked, because its result is part of what the handler is told.
      const bool by_click =
          webkit_navigation_action_is_user_gesture(action) && uri && inner->take_click(uri);
      // A navigation without an address is refused before the handler is consulted. Otherwise a
      // missing handler counts as consent, and a yes from either route still has to pass the port
      // check.
      if (!uri || !*uri) {
        webkit_policy_decision_ignore(decision);
      } else if (!inner->navigation_handler ||
                 inner->navigation_handler(Navigation{uri, by_click})) {
        decide_after_port_check(decision, uri);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      return FALSE;  // decided by the "create" handler of the UI delegate
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Content the engine cannot display becomes a download only when the app takes downloads. In
      // the other cases the response is used as it is, displayable or not.
      if (!webkit_response_policy_decision_is_mime_type_supported(response) &&
          inner->has_download_handler)
        webkit_policy_decision_download(decision);
      else
        webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Runs the scripts that were queued before the page was ready, in the order they were queued.
// Swapping in an empty optional both takes the queue and marks the waiting phase as over, so a
// later commit finds nothing here and returns.
void flush_pending(InnerWebView& inner) {
  std::optional<std::vector<std::string>> queued;
  {
    // The lock covers just the swap; the scripts are evaluated after it is released, so no engine
    // call is made while holding it.
    std::lock_guard lock(*inner.pending_mu);
    queued.swap(*inner.pending_scripts);  // absent from now on
  }
  if (!queued) return;
  for (const auto& script : *queued)
    webkit_web_view_evaluate_javascript(inner.webview, script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Passes three load stages on to the app; a redirect matches no branch and goes unreported.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* inner = static_cast<InnerWebView*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    if (inner->on_page_load_handler)
      inner->on_page_load_handler(PageLoadEvent::Started, current_url(view));
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    if (inner->on_page_load_handler)
      inner->on_page_load_handler(PageLoadEvent::Committed, current_url(view));
    // The queue is flushed at commit, when the new document has replaced the old one; sent
    // earlier, the scripts would run in the outgoing page. This happens with or without a
    // page-load handler, and after the handler has been told of the commit.
    flush_pending(*inner);
  } else if (event == WEBKIT_LOAD_FINISHED && inner->on_page_load_handler) {
    inner->on_page_load_handler(PageLoadEvent::Finished, current_url(view));
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                        gpointer data) {
  auto* inner = static_cast<InnerWebView*>(data);
  // These errors mean that the load was cancelled, stopped by a policy decision (an ignored
  // navigation or one turned into a download, for example) or taken over by a plugin. They are not
  // failures of the page, so the app does not hear of them.
  const bool given_up =
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
  if (given_up || !inner->load_failed_handler) return FALSE;
  // TRUE: the engine puts in no error page of its own.
  return inner->load_failed_handler(uri && g_utf8_validate(uri, -1, nullptr) ? uri : "");
}

// The termination reason is not passed on: a crash and an exceeded memory limit look the same to
// the handler.
void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* inner = static_cast<InnerWebView*>(data);
  if (inner->web_content_terminated_handler) inner->web_content_terminated_handler();
}

std::string download_url(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Asks the app whether the download may go ahead and where to. TRUE is returned on each path,
// refusals included, so the engine does not pick a destination itself.
gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto* delegate = static_cast<DownloadDelegate*>(data);
  std::filesystem::path dest = download_destination(download_folder(), suggested ? suggested : "");
  // in_started is set while the app's callback runs. If that callback spins the main loop and a
  // second download of the same view gets here, the second is cancelled instead of re-entering the
  // callback.
  if (!delegate->started || delegate->in_started) {
    webkit_download_cancel(download);
    return TRUE;
  }
  delegate->in_started = true;
  bool go = delegate->started(download_url(download), dest);
  delegate->in_started = false;
  if (!go) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // With overwriting off, a file already at the destination makes the download fail and stay
  // untouched.
  webkit_download_set_allow_overwrite(download, FALSE);
  // The 4.1 interface takes the destination as a file URI.
  char* uri = g_filename_to_uri(std::filesystem::absolute(dest).c_str(), nullptr, nullptr);
  if (uri) webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

// WebKit reports a cancelled download as failed too, so one refused in on_decide_destination also
// ends here with success false.
void on_download_failed(WebKitDownload* download, GError*, gpointer data) {
  auto* delegate = static_cast<DownloadDelegate*>(data);
  // The mark lives on the download object itself, so it needs no cleanup and cannot be confused
  // with another download's.
  g_object_set_data(G_OBJECT(download), "vorl-failed", GINT_TO_POINTER(1));
  if (delegate->completed) delegate->completed(download_url(download), std::nullopt, false);
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* delegate = static_cast<DownloadDelegate*>(data);
  // "finished" also follows a failure, which has been reported already.
  if (g_object_get_data(G_OBJECT(download), "vorl-failed")) return;
  if (delegate->completed) delegate->completed(download_url(download), std::nullopt, true);
}

// Downloads start on the shared context; each is handed to the delegate of
// the web view it came from.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  InnerWebView* inner = view ? inner_of(view) : nullptr;
  // A download with no view, or from a view that has no delegate, is cancelled here, before it
  // asks for a destination.
  if (!inner || !inner->download_delegate) {
    webkit_download_cancel(download);
    return;
  }
  DownloadDelegate* delegate = inner->download_delegate.get();
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), delegate);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), delegate);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), delegate);
}

}  // namespace

void attach_navigation(InnerWebView& inner) {
  // The download signal belongs to the contexts, which views share, so it is connected once per
  // process. Connecting it for each view would run on_download_started several times per download
  // and report each result as often.
  static bool context_hooked = false;
  if (!context_hooked) {
    platform::webkit::each_context([](WebKitWebContext* context) {
      g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
    });
    context_hooked = true;
  }
  auto* view = inner.webview;
  // The handlers receive the address of inner, so the record must neither move nor go away while
  // these connections exist.
  inner.signals.push_back(g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &inner));
  inner.signals.push_back(g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &inner));
  inner.signals.push_back(g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &inner));
  inner.signals.push_back(g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), &inner));
}

}  // namespace vorl
