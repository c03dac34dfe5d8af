/* Reference peer for the evaluation: libspeexdsp's preprocessor noise suppression on 48 kHz mono
   float32 raw audio, stdin to stdout, 10 ms frames, default suppression (-15 dB) unless argv[1] gives it. */
#include <speex/speex_preprocess.h>
#include <stdio.h>
#include <stdlib.h>

int main (int argc, char** argv)
{
    const int frame = 480;
    SpeexPreprocessState* st = speex_preprocess_state_init (frame, 48000);
    int on = 1, off = 0;
    speex_preprocess_ctl (st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl (st, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl (st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    if (argc > 1)
    {
        int db = atoi (argv[1]);
        speex_preprocess_ctl (st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &db);
    }
    float in[480];
    spx_int16_t pcm[480];
    size_t n;
    while ((n = fread (in, sizeof (float), frame, stdin)) > 0)
    {
        for (size_t i = 0; i < (size_t) frame; ++i)
        {
            float v = i < n ? in[i] * 32768.0f : 0.0f;
            pcm[i] = (spx_int16_t) (v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v));
        }
        speex_preprocess_run (st, pcm);
        for (size_t i = 0; i < n; ++i)
            in[i] = pcm[i] / 32768.0f;
        fwrite (in, sizeof (float), n, stdout);
    }
    speex_preprocess_state_destroy (st);
    return 0;
}
