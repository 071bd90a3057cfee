/*
 * Makes PulseAudio's asynchronous API look synchronous: a call locks the threaded main loop,
 * starts an operation and sleeps until a callback on the event thread signals it. The host, its
 * devices and their streams share one Connection, opened on first use and reopened once the server
 * has gone away. Listing copies sources and sinks into Info records, and a device builds its
 * stream from such a record. The stream is connected corked, so audio flows after start(), and the
 * caller's functions then run on the event thread with the loop lock held.
 */
#include "platform/audio/pulse.h"

#include <pulse/pulseaudio.h>

#include <mutex>

namespace platform::audio {
namespace {

// Codes not listed become Other, which on_state relies on. The code comes from pa_context_errno,
// so callers read it while they still hold the loop lock.
Error pulse_error(int code, std::string_view doing) {
  Error e;
  switch (code) {
    case PA_ERR_BUSY: e.kind = Error::Kind::DeviceBusy; break;
    case PA_ERR_NOENTITY: case PA_ERR_CONNECTIONREFUSED: case PA_ERR_KILLED: case PA_ERR_NODATA:
      e.kind = Error::Kind::DeviceNotAvailable; break;
    case PA_ERR_ACCESS: case PA_ERR_AUTHKEY: e.kind = Error::Kind::PermissionDenied; break;
    default: e.kind = Error::Kind::Other; break;
  }
  e.description = std::string(doing) + ": " + pa_strerror(code);
  return e;
}

// Both 24-bit layouts become I24, so the padding of S24_32LE is not remembered. A format outside
// this list gives nullopt, which config() turns into an error.
std::optional<SampleFormat> from_pulse(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_S16LE: return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE: return SampleFormat::F32;
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S32LE: return SampleFormat::I32;
    case PA_SAMPLE_S24LE: case PA_SAMPLE_S24_32LE: return SampleFormat::I24;
    default: return std::nullopt;
  }
}

// I8, U16, U32 and F64 have no entry, so connect() refuses them before it makes a stream. I24 asks
// for the packed layout even from an S24_32LE device; the server converts.
std::optional<pa_sample_format_t> to_pulse(SampleFormat f) {
  switch (f) {
    case SampleFormat::I16: return PA_SAMPLE_S16LE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32LE;
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I32: return PA_SAMPLE_S32LE;
    case SampleFormat::I24: return PA_SAMPLE_S24LE;
    default: return std::nullopt;
  }
}

// One connection to the server, with its own event thread.
class Connection {
 public:
  // Stopping the event thread first means no callback can run while the context is taken down, so
  // no lock is needed. The loop is freed last because the context works through its API table.
  ~Connection() {
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  // Connects on first use; answers the error of a failed connection.
  std::optional<Error> ensure() {
    // Keeps two first uses from connecting twice. It is taken before the loop lock, and must not
    // be reached from the event thread, which has to run for the wait below to end.
    std::lock_guard lock(mu_);
    if (ready_) {
      // A server that went away is reached again on the next use.
      Locked l(loop_);
      if (pa_context_get_state(ctx_) == PA_CONTEXT_READY) return std::nullopt;
      ready_ = false;
    }
    // The loop and its thread survive a reconnection; the context is replaced, since a failed one
    // cannot be connected again.
    if (!loop_) {
      loop_ = pa_threaded_mainloop_new();
      if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) return Error{Error::Kind::Other, "the sound event thread could not start"};
    }
    Locked l(loop_);
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Ombrel");
    pa_context_set_state_callback(ctx_, [](pa_context*, void* loop) {
      pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }, loop_);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return pulse_error(pa_context_errno(ctx_), "the sound server could not be reached");
    // Waiting gives up the loop lock while it sleeps, so the event thread can move the context on.
    // The state is read again after each wake, and one that can no longer become ready returns an
    // error with ready_ still false.
    for (;;) {
      auto state = pa_context_get_state(ctx_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return pulse_error(pa_context_errno(ctx_), "the sound server could not be reached");
      pa_threaded_mainloop_wait(loop_);
    }
    ready_ = true;
    return std::nullopt;
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* ctx() const { return ctx_; }

  // Waits for an operation while the loop is locked.
  void wait(pa_operation* op) {
    // A null operation was never started, so no signal would come. Otherwise the completion
    // callback has to signal the loop, and the state is tested after each wake because other
    // callbacks signal the same loop.
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
  }

  // Holds the loop lock for one scope. Calls from outside the event thread need it; callbacks
  // already run with it held.
  struct Locked {
    explicit Locked(pa_threaded_mainloop* l) : l(l) { pa_threaded_mainloop_lock(l); }
    ~Locked() { pa_threaded_mainloop_unlock(l); }
    pa_threaded_mainloop* l;
  };

 private:
  std::mutex mu_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool ready_ = false;
};

struct Info {
  bool sink = false;
  std::string name;         // the server's name of the source or sink
  std::string description;  // what the person reads
  std::string capture_from; // the source an input stream records: itself, or a sink's monitor
  pa_sample_spec spec{};
};

// The callbacks hold a bare pointer to this object, so it must stay in place from connect() until
// its destructor has cleared them. The shared Connection keeps the loop alive that long.
class PulseStream final : public Stream {
 public:
  PulseStream(std::shared_ptr<Connection> c, DataFn data, ErrorFn error)
      : c_(std::move(c)), data_(std::move(data)), error_(std::move(error)) {}
  ~PulseStream() override {
    if (!stream_) return;
    Connection::Locked l(c_->loop());
    // Cleared before the disconnect, whose state change would otherwise reach the error function
    // as a lost device.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  std::optional<Error> connect(const Info& info, const Config& config) {
    auto format = to_pulse(config.format);
    if (!format) return Error{Error::Kind::Other, std::string("the sample format ") + short_name(config.format) + " cannot be recorded"};
    pa_sample_spec spec{*format, config.rate, static_cast<std::uint8_t>(config.channels)};
    format_ = config.format;
    channels_ = config.channels;
    Connection::Locked l(c_->loop());
    stream_ = pa_stream_new(c_->ctx(), "Ombrel dictation", &spec, nullptr);
    if (!stream_) return pulse_error(pa_context_errno(c_->ctx()), "the stream could not be made");
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);
    pa_stream_set_overflow_callback(stream_, &PulseStream::on_overflow, this);
    // 20 ms buffers: the engine takes its audio in blocks of 10 to 30 ms.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // At 48000 Hz in stereo F32, 20000 µs is 960 frames of 8 bytes, so 7680 bytes. ADJUST_LATENCY
    // asks the server to set the device's latency to suit this size.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
    // The stream belongs to its device: when the device goes, the stream
    // fails instead of moving to another one.
    if (pa_stream_connect_record(stream_, info.capture_from.c_str(), &attr,
                                 static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                                PA_STREAM_DONT_MOVE)) < 0)
      return pulse_error(pa_context_errno(c_->ctx()), "the stream could not be connected");
    for (;;) {
      auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return pulse_error(pa_context_errno(c_->ctx()), "the stream could not be connected");
      pa_threaded_mainloop_wait(c_->loop());
    }
    // From here on_state reports a failure through the error function. Until now the loop above
    // returned it, so a failed build is not told twice.
    connected_ = true;
    return std::nullopt;
  }

  std::expected<void, Error> start() override {
    Connection::Locked l(c_->loop());
    // The lambda's signal ends the wait once the server has answered the uncork; the state check
    // then catches a stream that failed meanwhile.
    c_->wait(pa_stream_cork(stream_, 0, [](pa_stream*, int, void* loop) {
      pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }, c_->loop()));
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
      return std::unexpected(pulse_error(pa_context_errno(c_->ctx()), "the stream could not start"));
    return {};
  }

 private:
  static void on_state(pa_stream* s, void* self_) {
    auto* self = static_cast<PulseStream*>(self_);
    auto state = pa_stream_get_state(s);
    if (self->connected_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
      auto e = pulse_error(pa_context_errno(self->c_->ctx()), "the stream ended");
      // An ended stream counts as a lost device unless a failure code says more: PA_ERR_ACCESS
      // stays PermissionDenied, while an unlisted code becomes DeviceNotAvailable.
      if (state == PA_STREAM_TERMINATED || e.kind == Error::Kind::Other) e.kind = Error::Kind::DeviceNotAvailable;
      self->error_(e);
    }
    pa_threaded_mainloop_signal(self->c_->loop(), 0);
  }
  static void on_moved(pa_stream*, void* self_) {
    static_cast<PulseStream*>(self_)->error_(Error{Error::Kind::RouteChanged, "the stream moved to another device"});
  }
  static void on_overflow(pa_stream*, void* self_) {
    static_cast<PulseStream*>(self_)->error_(Error{Error::Kind::Xrun, "the capture buffer overflowed"});
  }
  static void on_read(pa_stream* s, std::size_t, void* self_) {
    auto* self = static_cast<PulseStream*>(self_);
    const void* data = nullptr;
    std::size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
      // A length of 0 means the buffer is empty, and then nothing may be dropped. After a peek
      // that gave bytes, the drop below is what moves on to the next fragment.
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
      // A null pointer with a length is a hole in the recording; it is skipped and no silence
      // takes its place.
      if (data) {
        // Pulse may hand out a fragment that is not whole frames; keep the rest.
        auto* bytes = static_cast<const std::byte*>(data);
        self->pending_.insert(self->pending_.end(), bytes, bytes + n);
        const std::size_t frame = bytes_per_sample(self->format_) * std::max<std::uint16_t>(self->channels_, 1);
        // With 4-byte frames and 10 bytes pending, 8 go out now and 2 wait for the next fragment.
        const std::size_t whole = self->pending_.size() / frame * frame;
        if (whole) {
          // The span points into pending_, so it is valid just until the data function returns.
          self->data_(Buffer{self->format_, self->channels_, std::span(self->pending_).first(whole)});
          self->pending_.erase(self->pending_.begin(), self->pending_.begin() + static_cast<std::ptrdiff_t>(whole));
        }
      }
      pa_stream_drop(s);
    }
  }

  std::shared_ptr<Connection> c_;
  DataFn data_;
  ErrorFn error_;
  pa_stream* stream_ = nullptr;
  SampleFormat format_ = SampleFormat::F32;
  std::uint16_t channels_ = 1;
  bool connected_ = false;
  std::vector<std::byte> pending_;
};

class PulseDevice final : public Device {
 public:
  PulseDevice(std::shared_ptr<Connection> c, Info info) : c_(std::move(c)), info_(std::move(info)) {}
  std::optional<std::string> name() const override {
    if (info_.description.empty()) return std::nullopt;
    return info_.description;
  }
  // A sink answers false, yet build_input_stream() still accepts it and records its monitor.
  bool can_capture() const override { return !info_.sink; }
  std::expected<Config, Error> default_input_config() const override {
    if (info_.sink) return std::unexpected(Error{Error::Kind::Other, "an output device has no input configuration"});
    return config();
  }
  std::expected<Config, Error> default_output_config() const override {
    if (!info_.sink) return std::unexpected(Error{Error::Kind::Other, "an input device has no output configuration"});
    return config();
  }
  std::expected<std::unique_ptr<Stream>, Error> build_input_stream(const Config& config, DataFn data,
                                                                   ErrorFn error) override {
    // The device may have been listed long ago, so the connection is checked again before the
    // stream is made.
    if (auto e = c_->ensure()) return std::unexpected(*e);
    auto s = std::make_unique<PulseStream>(c_, std::move(data), std::move(error));
    if (auto e = s->connect(info_, config)) return std::unexpected(*e);
    return s;
  }

 private:
  std::expected<Config, Error> config() const {
    auto f = from_pulse(info_.spec.format);
    if (!f)
      return std::unexpected(Error{Error::Kind::Other, std::string("the device's sample format ") +
                                                           pa_sample_format_to_string(info_.spec.format) +
                                                           " is not one this layer reads"});
    return Config{info_.spec.rate, info_.spec.channels, *f};
  }
  std::shared_ptr<Connection> c_;
  Info info_;
};

class PulseHost final : public Host {
 public:
  PulseHost() : c_(std::make_shared<Connection>()) {}

  std::expected<std::vector<std::shared_ptr<Device>>, Error> devices() override {
    auto listed = list();
    if (!listed) return std::unexpected(listed.error());
    std::vector<std::shared_ptr<Device>> out;
    for (auto& i : listed->infos) out.push_back(std::make_shared<PulseDevice>(c_, i));
    return out;
  }
  std::shared_ptr<Device> default_input() override { return pick(false); }
  std::shared_ptr<Device> default_output() override { return pick(true); }

 private:
  struct Listing {
    std::vector<Info> infos;
    std::string default_source, default_sink;
  };

  // Lists afresh, so the answer follows a changed default. Null stands both for a failed listing
  // and for a default that is not in the list.
  std::shared_ptr<Device> pick(bool sink) {
    auto listed = list();
    if (!listed) return nullptr;
    const auto& want = sink ? listed->default_sink : listed->default_source;
    for (auto& i : listed->infos)
      if (i.sink == sink && i.name == want) return std::make_shared<PulseDevice>(c_, i);
    return nullptr;
  }

  std::expected<Listing, Error> list() {
    if (auto e = c_->ensure()) return std::unexpected(*e);
    Listing out;
    Connection::Locked l(c_->loop());
    // The callbacks write through this stack object, which works because each request is waited
    // for before list() goes on.
    struct Ctx {
      Listing* out;
      pa_threaded_mainloop* loop;
    } ctx{&out, c_->loop()};
    c_->wait(pa_context_get_server_info(c_->ctx(), [](pa_context*, const pa_server_info* i, void* p) {
      auto* x = static_cast<Ctx*>(p);
      if (i) {
        x->out->default_source = i->default_source_name ? i->default_source_name : "";
        x->out->default_sink = i->default_sink_name ? i->default_sink_name : "";
      }
      pa_threaded_mainloop_signal(x->loop, 0);
    }, &ctx));
    c_->wait(pa_context_get_source_info_list(c_->ctx(), [](pa_context*, const pa_source_info* i, int eol, void* p) {
      auto* x = static_cast<Ctx*>(p);
      // The last call, with eol set at the end or on an error, is the one that wakes the waiting
      // thread; the calls before it each add one source.
      if (eol || !i) {
        pa_threaded_mainloop_signal(x->loop, 0);
        return;
      }
      x->out->infos.push_back({false, i->name, i->description ? i->description : "", i->name, i->sample_spec});
    }, &ctx));
    c_->wait(pa_context_get_sink_info_list(c_->ctx(), [](pa_context*, const pa_sink_info* i, int eol, void* p) {
      auto* x = static_cast<Ctx*>(p);
      if (eol || !i) {
        pa_threaded_mainloop_signal(x->loop, 0);
        return;
      }
      x->out->infos.push_back({true, i->name, i->description ? i->description : "",
                               i->monitor_source_name ? i->monitor_source_name : "", i->sample_spec});
    }, &ctx));
    return out;
  }

  std::shared_ptr<Connection> c_;
};

}  // namespace

std::shared_ptr<Host> pulse_host() { return std::make_shared<PulseHost>(); }

}  // namespace platform::audio
