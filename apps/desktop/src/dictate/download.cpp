// voice_download: one speech-model download at a time, its progress to every
// window, and its outcome as the page and the problem list see it.
#include <fmt/format.h>

#include <filesystem>
#include <mutex>

#include "app/app.h"
#include "base/file.h"
#include "bridge/guards.h"
#include "dictate/commands.h"
#include "dictate/fetch.h"
#include "dictate/slot.h"

namespace dictate {

namespace {

namespace fs = std::filesystem;

// Reports (done, total) to every window at most about once per hundredth of
// the file, always the first (done 0), the last and a restart from zero.
voice::model::Progress paced(app::App& app, std::shared_ptr<Slot> s, std::string model) {
  struct Last {
    std::mutex mu;
    std::uint64_t done = 0;
  };
  auto last = std::make_shared<Last>();
  return [&app, s, model, last](std::uint64_t done, std::uint64_t total) {
    {
      std::lock_guard lock(last->mu);
      const std::uint64_t step = std::max<std::uint64_t>(total / 100, 1);
      if (!(done == total || done == 0 || done >= last->done + step)) return;
      last->done = done;
    }
    nlohmann::ordered_json payload;
    payload["model"] = model;
    payload["done"] = done;
    payload["total"] = total;
    s->to_all(app, "ombrel:voice-download", nlohmann::json(payload));
  };
}

base::Status attempt(app::App& app, const std::shared_ptr<Slot>& s, const voice::Model& model) {
  const fs::path path = voice::model::model_path(app.data_dir(), model);
  if (!path.has_parent_path()) return base::fail("bad model path");
  if (auto made = base::make_private_folder(path.parent_path()); !made) return made;
  const fs::path part = voice::model::part_path(path);
  auto client = voice::model::client("ombrel-desktop/" + app.version(), s->ca_file);
  if (!client) return std::unexpected(client.error());
  auto progress = paced(app, s, std::string(model.id));
  const std::string url(model.url);
  auto got = voice::model::fetch(*client, model, url, part, s->cancel, progress);
  if (!got) {
    if (auto* d = std::get_if<voice::model::Discarded>(&got.error()); d && d->retry)
      got = voice::model::fetch(*client, model, url, part, s->cancel, progress);
  }
  if (!got) {
    if (auto* d = std::get_if<voice::model::Discarded>(&got.error()))
      return base::fail("the downloaded model did not verify ({}); try again", d->detail);
    return base::fail(std::get<voice::model::Stopped>(got.error()).text);
  }
  std::error_code ec;
  fs::rename(part, path, ec);
  if (ec) return base::fail("rename to {}: {}", path.string(), ec.message());
  (void)voice::delete_old_models(app.data_dir());
  for (const auto& m : s->models) {
    std::error_code ignored;
    fs::remove(voice::model::part_path(voice::model::model_path(app.data_dir(), m)), ignored);
  }
  return {};
}

// Takes the download marker for `model`, or answers why not.
base::Result<const voice::Model*> take(Slot& s, const std::string& id) {
  const voice::Model* model = s.model(id);
  if (!model) return base::fail(kUnknownModel);
  if (model->url.empty()) return base::fail(kNoModelAddress);
  std::lock_guard lock(s.inner_mu);
  if (s.inner.downloading) return base::fail(kAlreadyDownloading);
  s.inner.downloading = std::string(model->id);
  return model;
}

// The download once its marker is taken; the marker is given back at the end.
base::Status taken(app::App& app, const std::shared_ptr<Slot>& s, const voice::Model* model) {
  s->cancel.store(false);
  app.log(fmt::format("voice: downloading the {} model ({})", model->id, voice::size_text(model->size)));
  auto done = attempt(app, s, *model);
  {
    std::lock_guard lock(s->inner_mu);
    s->inner.downloading.reset();
  }
  if (done) {
    app.log(fmt::format("voice: the {} model is downloaded", model->id));
    return {};
  }
  if (done.error() == voice::model::kCancelled) return base::fail("cancelled");
  app.problem("The speech model could not be downloaded", "voice", done.error());
  return base::fail(kDownloadFailed);
}

}  // namespace

base::Status download(app::App& app, const std::string& id) {
  auto s = slot(app);
  auto model = take(*s, id);
  if (!model) return std::unexpected(model.error());
  return taken(app, s, *model);
}

void voice_download(const Caller& caller, app::App& app, std::string model, Reply reply) {
  if (auto origin = bridge::page_origin(caller, app); !origin) return reply.reject(origin.error());
  auto s = slot(app);
  auto entry = take(*s, model);
  if (!entry) return reply.reject(entry.error());
  // The marker is set here, in the task, so a second request is refused at
  // once; the transfer itself waits on the network and goes to the blocking
  // pool.
  auto shared = app.shared_from_this();
  app.blocking([shared, s, entry = *entry, reply = std::move(reply)]() mutable {
    auto done = taken(*shared, s, entry);
    if (done)
      reply.resolve(nullptr);
    else
      reply.reject(done.error());
  });
}

}  // namespace dictate
