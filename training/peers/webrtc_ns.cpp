// Reference peer for the evaluation: WebRTC's noise suppressor (libwebrtc-audio-processing 0.3) on
// 48 kHz mono float32 raw audio, stdin to stdout, 10 ms frames. Only noise suppression is on (no AGC,
// echo control or high-pass); the level is "high" unless argv[1] gives 0 (low) to 3 (very high).
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main (int argc, char** argv)
{
    constexpr int rate = 48000, frame = 480;
    std::unique_ptr<webrtc::AudioProcessing> apm (webrtc::AudioProcessing::Create());
    const int level = argc > 1 ? std::atoi (argv[1]) : 2;
    apm->high_pass_filter()->Enable (false);
    apm->gain_control()->Enable (false);
    apm->noise_suppression()->set_level (static_cast<webrtc::NoiseSuppression::Level> (level));
    apm->noise_suppression()->Enable (true);

    const webrtc::StreamConfig config (rate, 1, false);
    float in[frame], out[frame];
    size_t n;
    while ((n = std::fread (in, sizeof (float), frame, stdin)) > 0)
    {
        for (size_t i = n; i < (size_t) frame; ++i)
            in[i] = 0.0f;
        const float* src[1] = {in};
        float* dst[1] = {out};
        if (apm->ProcessStream (src, config, config, dst) != 0)
        {
            std::fprintf (stderr, "webrtc_ns: ProcessStream failed\n");
            return 1;
        }
        std::fwrite (out, sizeof (float), n, stdout);
    }
    return 0;
}
