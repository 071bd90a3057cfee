/*
 * Gathers the configuration record, the resolved grants and the page files into one framework
 * context, and runs that work on a thread whose stack size is set here. The first step that fails
 * hands its error back through Job, and the calling thread then ends the process.
 */
#include "config/context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "base/thread.h"
#include "config/config.h"
#include "grants/grants.h"

namespace config {

base::Result<framework::Context> build_context(std::shared_ptr<const framework::assets::Assets> pages) {
  auto facts = package_facts();
  if (!facts) return std::unexpected(facts.error());
  auto table = grants::resolved();
  if (!table) return std::unexpected(table.error());
  framework::Context context;
  context.manifests = grants::manifests();
  context.resolved = std::move(*table);
  context.assets = std::move(pages);
  context.csp = record().security.csp;
  // The record holds ordered_json; going through text turns each value into a plain
  // nlohmann::json.
  for (const auto& [name, value] : record().plugins.items()) context.plugins[name] = nlohmann::json::parse(value.dump());
  context.package = {facts->name, record().version};
  context.default_window_icon = default_window_icon();
  return context;
}

namespace {

// Lives on the caller's stack, as does the callable it points to; the join keeps both alive until
// the thread is done.
struct Job {
  const std::function<base::Result<framework::Context>()>* make;
  std::optional<base::Result<framework::Context>> result;
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "The application context failed during its creation: %s\n", why.c_str());
  std::fflush(stderr);
  std::exit(kContextFailureStatus);
}

}  // namespace

framework::Context create_context_or_exit(const std::function<base::Result<framework::Context>()>& make) {
  Job job{&make, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        base::name_this_thread("creating the application context");
        job->result = (*job->make)();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail("internal error: its thread could not be started");
  // The result is written by the other thread without a lock, so it may be read only after this
  // join.
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) fail(job.result ? job.result->error() : "no result");
  return std::move(**job.result);
}

}  // namespace config
