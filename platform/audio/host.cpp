/*
 * Holds the process-wide audio host and microphone permission, and gives sample formats their
 * names and sizes. The host is chosen lazily under a mutex; the permission is a separate atomic
 * that needs no lock.
 */
#include "platform/audio/host.h"

#include <atomic>
#include <mutex>

#include "platform/audio/pulse.h"

namespace platform::audio {
namespace {

std::mutex host_mu;
std::shared_ptr<Host>& chosen() {
  static std::shared_ptr<Host> h;
  return h;
}
std::atomic<Permission> permission{Permission::Authorized};

}  // namespace

const char* short_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8: return "i8";
    case SampleFormat::I16: return "i16";
    case SampleFormat::I24: return "i24";
    case SampleFormat::I32: return "i32";
    case SampleFormat::U8: return "u8";
    case SampleFormat::U16: return "u16";
    case SampleFormat::U32: return "u32";
    case SampleFormat::F32: return "f32";
    case SampleFormat::F64: return "f64";
  }
  return "?";
}

std::size_t bytes_per_sample(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8: case SampleFormat::U8: return 1;
    case SampleFormat::I16: case SampleFormat::U16: return 2;
    // Packed, without padding: 480 samples take 1440 bytes.
    case SampleFormat::I24: return 3;
    case SampleFormat::I32: case SampleFormat::U32: case SampleFormat::F32: return 4;
    case SampleFormat::F64: return 8;
  }
  return 1;
}

std::shared_ptr<Host> host() {
  std::lock_guard lock(host_mu);
  // Runs with host_mu held, so pulse_host() must not call host() or use_host().
  if (!chosen()) chosen() = pulse_host();
  return chosen();
}

// Callers already holding the earlier host keep it; after a null, the next host() call asks
// pulse_host() again.
void use_host(std::shared_ptr<Host> h) {
  std::lock_guard lock(host_mu);
  chosen() = std::move(h);
}

bool media_type_available() { return true; }
Permission mic_permission() { return permission.load(); }
void record_mic_permission(Permission p) { permission.store(p); }

}  // namespace platform::audio
