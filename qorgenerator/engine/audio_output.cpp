#include "qorgenerator/engine/audio_output.h"

#include <dlfcn.h>
#include <portaudio.h>

#include <mutex>
#include <type_traits>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorgenerator {

struct MonoOutputStream::Callback {
  MonoFill fill;
  void* context;
};

namespace {

// PortAudio, opened the first time a tool asks for sound rather than when the program loads: it
// brings ALSA, JACK and their own libraries in, most of a megabyte of memory that a converter or
// a generator that never beeps has no use for.
struct PortAudio {
  decltype(&::Pa_Initialize) initialize = nullptr;
  decltype(&::Pa_GetErrorText) error_text = nullptr;
  decltype(&::Pa_GetDefaultOutputDevice) default_output = nullptr;
  decltype(&::Pa_GetDeviceInfo) device_info = nullptr;
  decltype(&::Pa_OpenStream) open_stream = nullptr;
  decltype(&::Pa_StartStream) start_stream = nullptr;
  decltype(&::Pa_AbortStream) abort_stream = nullptr;
  decltype(&::Pa_CloseStream) close_stream = nullptr;
  void* lib = nullptr;
};

// ALSA reports every device it cannot find on standard error while PortAudio looks for devices
// (dozens of lines on a machine without a sound card); the outcome reaches us through PortAudio's
// own results, so the reports are dropped. Looked up in what PortAudio brought in.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa_reports(void* lib) {
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (void* set = ::dlsym(lib, "snd_lib_error_set_handler")) reinterpret_cast<SetHandler>(set)(quiet_alsa);
}

// The library's calls, all of them or none (null `lib`) when it cannot be opened.
const PortAudio& portaudio() {
  static const PortAudio api = [] {
    PortAudio a;
    for (const char* name : {"libportaudio.so.2", "libportaudio.so"}) {
      void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (!lib) continue;
      auto get = [lib](auto& fn, const char* symbol) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, symbol));
        return fn != nullptr;
      };
      if (get(a.initialize, "Pa_Initialize") && get(a.error_text, "Pa_GetErrorText") &&
          get(a.default_output, "Pa_GetDefaultOutputDevice") && get(a.device_info, "Pa_GetDeviceInfo") &&
          get(a.open_stream, "Pa_OpenStream") && get(a.start_stream, "Pa_StartStream") &&
          get(a.abort_stream, "Pa_AbortStream") && get(a.close_stream, "Pa_CloseStream")) {
        a.lib = lib;
        return a;
      }
      ::dlclose(lib);
      a = PortAudio{};
    }
    return a;
  }();
  return api;
}

int mono_callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                  PaStreamCallbackFlags, void* user) {
  auto* cb = static_cast<const MonoOutputStream::Callback*>(user);
  return cb->fill(cb->context, static_cast<float*>(output), frames) ? paContinue : paAbort;
}

[[noreturn]] void fail(PaError err) {
  throw std::runtime_error(std::string("audio output: ") + portaudio().error_text(err));
}

int real_abort(void* stream) {
  return portaudio().abort_stream(static_cast<PaStream*>(stream));
}
int real_close(void* stream) {
  return portaudio().close_stream(static_cast<PaStream*>(stream));
}

}  // namespace

bool portaudio_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    const PortAudio& pa = portaudio();
    if (!pa.lib) return;
    silence_alsa_reports(pa.lib);
    ready = pa.initialize() == paNoError;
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
  out.device = portaudio().default_output();
  if (out.device == paNoDevice) fail(paDeviceUnavailable);
  const PaDeviceInfo* info = portaudio().device_info(out.device);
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
  PaError err = portaudio().open_stream(&stream, nullptr, &out, sample_rate, paFramesPerBufferUnspecified,
                                        paNoFlag, mono_callback, callback_.get());
  if (err != paNoError) fail(err);
  if ((err = portaudio().start_stream(stream)) != paNoError) {
    portaudio().close_stream(stream);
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
