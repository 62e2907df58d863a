// The generator's live sounds (the LTC clock, the A/V Sync preview beep) on PortAudio's default
// output device: one mono 32-bit float stream per sound, opened, aborted and closed on the UI
// thread, its samples made on PortAudio's callback thread from a context that belongs to the
// stream until the stream has been closed.
#pragma once

#include <memory>
#include <utility>

namespace qorgenerator {

// Whether the PortAudio audio output library loads, whole (tried once, on the first call; any
// failure leaves live audio unavailable and everything else working). PortAudio itself is set
// up only when a sound first starts (the sound system's own start-up is not cheap, and most
// sessions play nothing); a set-up that fails then leaves that sound, like a missing device,
// silent. Any thread.
bool AUDIO_OUTPUT_AVAILABLE();

// PortAudio is set up once for the program's life (its host APIs enumerate the devices on
// the way); true when that worked. Any thread.
bool portaudio_ready();

// Makes `frames` samples into `out`; false ends the stream. Runs on PortAudio's thread, so it
// must not allocate, lock, log or throw.
using MonoFill = bool (*)(void* context, float* out, unsigned long frames) noexcept;

// Which of the device's suggested latencies the stream asks for.
enum class OutputLatency { Low, High };

class MonoOutputStream {
 public:
  // Opens and starts a stream on the default output device: 1 channel, 32-bit float, at
  // `sample_rate`, PortAudio's own block size. Fails with std::runtime_error (PortAudio not
  // set up, no device, a format the device refuses...); nothing is left open then.
  MonoOutputStream(double sample_rate, OutputLatency latency, MonoFill fill, void* context);
  ~MonoOutputStream();
  MonoOutputStream(const MonoOutputStream&) = delete;
  MonoOutputStream& operator=(const MonoOutputStream&) = delete;

  // Aborts the stream (queued samples are dropped), then closes it, also when the abort
  // failed: a stream left open would go on calling back. True when the stream is closed (or
  // was never open), after which no callback runs; false when the close failed, and then the
  // callback may still run, so its context must be kept. Runs once; later calls repeat the
  // first answer.
  bool close() noexcept;

  struct Callback;  // what PortAudio calls back with

 private:
  void* stream_ = nullptr;
  std::unique_ptr<Callback> callback_;  // kept for good when the close fails
  bool closed_ok_ = true;
};

// The abort and close calls a stream's stop makes. Tests replace them to make one fail.
struct StreamStopCalls {
  int (*abort)(void* stream);
  int (*close)(void* stream);
};
StreamStopCalls& stream_stop_calls();

// A stream with the context it calls back into. The context is freed only after the stream
// has been closed; when the close fails it is kept for good, since the callback may still be
// running on it. `Context` has `bool fill(float* out, unsigned long frames) noexcept`.
template <class Context>
class ContextStream {
 public:
  ContextStream(std::unique_ptr<Context> context, double sample_rate, OutputLatency latency)
      : context_(std::move(context)),
        stream_(sample_rate, latency, &ContextStream::fill_context, context_.get()) {}
  ~ContextStream() {
    if (!stream_.close()) (void)context_.release();  // still in use by a running callback
  }
  ContextStream(const ContextStream&) = delete;
  ContextStream& operator=(const ContextStream&) = delete;

  const Context& context() const { return *context_; }

 private:
  static bool fill_context(void* context, float* out, unsigned long frames) noexcept {
    return static_cast<Context*>(context)->fill(out, frames);
  }

  std::unique_ptr<Context> context_;
  MonoOutputStream stream_;
};

}  // namespace qorgenerator
