#include "qorgenerator/engine/audio_output.h"

#include <dlfcn.h>
#include <portaudio.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorgenerator {

struct MonoOutputStream::Callback {
  MonoFill fill;
  void* context;
};

namespace {

int mono_callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                  PaStreamCallbackFlags, void* user) {
  auto* cb = static_cast<const MonoOutputStream::Callback*>(user);
  return cb->fill(cb->context, static_cast<float*>(output), frames) ? paContinue : paAbort;
}

[[noreturn]] void fail(PaError err) {
  throw std::runtime_error(std::string("audio output: ") + Pa_GetErrorText(err));
}

int real_abort(void* stream) {
  return Pa_AbortStream(static_cast<PaStream*>(stream));
}
int real_close(void* stream) {
  return Pa_CloseStream(static_cast<PaStream*>(stream));
}

// ALSA reports every device it cannot find on standard error while PortAudio looks for devices
// (dozens of lines on a machine without a sound card); the outcome reaches us through PortAudio's
// own results, so the reports are dropped. Looked up at run time: PortAudio brings ALSA in.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa_reports() {
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (void* set = ::dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))
    reinterpret_cast<SetHandler>(set)(quiet_alsa);
}

}  // namespace

bool portaudio_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    silence_alsa_reports();
    ready = Pa_Initialize() == paNoError;
  });
  return ready;
}

StreamStopCalls& stream_stop_calls() {
  static StreamStopCalls calls{real_abort, real_close};
  return calls;
}

MonoOutputStream::MonoOutputStream(double sample_rate, OutputLatency latency, MonoFill fill, void* context) {
  if (!portaudio_ready()) throw std::runtime_error("audio output: PortAudio could not be set up");
  PaStreamParameters out{};
  out.device = Pa_GetDefaultOutputDevice();
  if (out.device == paNoDevice) fail(paDeviceUnavailable);
  const PaDeviceInfo* info = Pa_GetDeviceInfo(out.device);
  if (info == nullptr) fail(paInvalidDevice);
  out.channelCount = 1;
  out.sampleFormat = paFloat32;
  out.suggestedLatency =
      latency == OutputLatency::High ? info->defaultHighOutputLatency : info->defaultLowOutputLatency;
  out.hostApiSpecificStreamInfo = nullptr;
  // The callback's two words have an allocation of their own, so that they can outlive this
  // object should the close fail.
  callback_ = std::make_unique<Callback>(Callback{fill, context});
  PaStream* stream = nullptr;
  PaError err = Pa_OpenStream(&stream, nullptr, &out, sample_rate, paFramesPerBufferUnspecified, paNoFlag,
                              mono_callback, callback_.get());
  if (err != paNoError) fail(err);
  if ((err = Pa_StartStream(stream)) != paNoError) {
    Pa_CloseStream(stream);
    fail(err);
  }
  stream_ = stream;
  closed_ok_ = false;
}

MonoOutputStream::~MonoOutputStream() {
  close();
}

bool MonoOutputStream::close() noexcept {
  if (stream_ == nullptr) return closed_ok_;
  void* const stream = stream_;
  stream_ = nullptr;
  const StreamStopCalls& calls = stream_stop_calls();
  (void)calls.abort(stream);  // a failed abort must not keep the stream open
  closed_ok_ = calls.close(stream) == paNoError;
  if (!closed_ok_) {
    // The callback may still run on these: they stay, reachable, for the program's life.
    static std::vector<std::unique_ptr<Callback>>* kept = new std::vector<std::unique_ptr<Callback>>();
    try {
      kept->push_back(std::move(callback_));
    } catch (...) {
      (void)callback_.release();
    }
  }
  callback_.reset();
  return closed_ok_;
}

bool AUDIO_OUTPUT_AVAILABLE() {
  static const bool available = [] {
    for (const char* name : {"libportaudio.so.2", "libportaudio.so"}) {
      if (void* lib = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL)) {
        const bool complete =
            ::dlsym(lib, "Pa_Initialize") != nullptr && ::dlsym(lib, "Pa_OpenStream") != nullptr;
        ::dlclose(lib);
        // PortAudio sets itself up when the first stream opens (MonoOutputStream).
        if (complete) return true;
      }
    }
    return false;
  }();
  return available;
}

}  // namespace qorgenerator
