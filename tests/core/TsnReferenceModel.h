/*
 * Computes one hop of the enhancement network in double precision from named weight tensors. step
 * turns four conditioning values into FiLM scales and shifts, the 481-bin spectrum into 64 ERB and
 * 512 compressed complex features, encodes both to 16 positions and runs B dual-path blocks. Taps
 * come from the core output; a decoder with encoder skips yields gains, probabilities, compression
 * values and a voice score, and a GRU smoother blends the gains with the previous hop's mask.
 * Running means, convolution histories, inter states and the previous mask persist between calls
 * until reset.
 */
#pragma once

// A plain double-precision forward pass of the enhancement network, written loop by loop from the layer
// equations with the library exp and tanh. It shares no code with the engine and serves as its reference.

#include "BlobWriter.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace reference
{
using Vec = std::vector<double>;

// Gains, pspeech, pfeedback and beta hold E values; coefs holds W · 160 taps position by position;
// comp holds three values per band in band order.
struct Result
{
    Vec gains, coefs, pspeech, pfeedback, comp, beta;
    double vad = 0.0;
};

class Model
{
public:
    // w.at throws std::out_of_range for any missing tensor name, here and in every layer.
    explicit Model (const std::vector<tsn::NamedTensor>& tensors)
    {
        for (const auto& t : tensors)
            w[t.name] = Vec (t.data.begin(), t.data.end());
        // Entries 4 to 9 set feature scale, compression exponent, initial means, beta ceiling and
        // smoothing; reset needs the initial means, so it runs last.
        const Vec& cfg = w.at ("meta.cfg_floats");
        erbScale = cfg[4];
        specPower = cfg[5];
        erbInit = cfg[6];
        specInit = cfg[7];
        betaMax = cfg[8];
        alpha = cfg[9];
        reset();
    }

    // Clearing history makes each two-tap convolution see a zero previous frame on the next hop;
    // interState holds W states of H values per block.
    void reset()
    {
        erbMean.assign (E, erbInit);
        specMean.assign (S, specInit);
        smootherState.assign (Hs, 0.0);
        prevMask.assign (E, 1.0);
        history.clear();
        interState.assign (B, Vec (W * H, 0.0));
    }

    Result step (const std::vector<float>& spec, const float* film)
    {
        // FiLM
        Vec filmIn (film, film + 4);
        // B + 1 heads each give C scales, applied as 1 + scale, then C shifts; head 0 conditions
        // the fused encoder output and head k + 1 block k's output.
        Vec trunk = dense ("film.trunk.0", filmIn, 4, T);
        for (double& v : trunk)
            v = std::tanh (v);
        std::vector<Vec> heads;
        for (int j = 0; j <= B; ++j)
            heads.push_back (dense ("film.heads." + std::to_string (j), trunk, T, 2 * C));

        // Features
        Vec erbFeat (E), lf (2 * S);
        for (int e = 0; e < E; ++e)
        {
            double energy = 0.0;
            for (int f = 0; f < F; ++f)
                energy += ((double) spec[2 * f] * spec[2 * f] + (double) spec[2 * f + 1] * spec[2 * f + 1]) *
                          w.at ("erb_fe.fb_t")[f * E + e];
            // The 1e-10 floor caps silence at -100 dB; the mean is updated first and the feature
            // measured against it.
            const double db = 10.0 * std::log10 (energy + 1e-10);
            erbMean[e] = (1 - alpha) * db + alpha * erbMean[e];
            erbFeat[e] = (db - erbMean[e]) / erbScale;
        }
        for (int k = 0; k < S; ++k)
        {
            const double re = spec[2 * k], im = spec[2 * k + 1];
            // The 1e-12 keeps c / mag finite for a zero bin, whose features stay zero because re
            // and im are.
            const double mag = std::sqrt (re * re + im * im + 1e-12);
            const double c = std::pow (mag, specPower);
            specMean[k] = (1 - alpha) * c + alpha * specMean[k];
            lf[k] = re * (c / mag) / (specMean[k] + 0.0001);
            lf[S + k] = im * (c / mag) / (specMean[k] + 0.0001);
        }

        // Encoders
        Vec e1 = conv ("enc_erb.0.conv", "enc_erb.0.act.weight", erbFeat, 1, 16, 2, 3, 1, 1, 1, E);
        Vec e2 = conv ("enc_erb.1.conv", "enc_erb.1.act.weight", e1, 16, 24, 2, 3, 2, 1, 2, 64);
        Vec e3 = conv ("enc_erb.2.conv", "enc_erb.2.act.weight", e2, 24, 32, 2, 3, 2, 1, 2, 32);
        // The spectrum path narrows 256 to (4 + 256 − 5) / 4 + 1 = 64, then 16, matching e3, so 32
        // + 24 = 56 channels are fused.
        Vec lf1 = conv ("enc_lf.0.conv", "enc_lf.0.act.weight", lf, 2, 16, 2, 5, 4, 2, 1, S);
        Vec lf2 = conv ("enc_lf.1.conv", "enc_lf.1.act.weight", lf1, 16, 24, 2, 5, 4, 2, 2, 64);
        Vec fused = conv ("fusion", "fusion_act.weight", join (e3, lf2), 56, C, 1, 1, 1, 0, 1, W);

        // film0, then position-major
        std::vector<Vec> pos (W, Vec (C));
        // Convolution outputs are channel-major (c · W + p); the core holds one C-vector per
        // position.
        for (int p = 0; p < W; ++p)
            for (int c = 0; c < C; ++c)
                pos[p][c] = (1 + heads[0][c]) * fused[c * W + p] + heads[0][C + c];

        for (int k = 0; k < B; ++k)
        {
            const std::string pre = "core." + std::to_string (k) + ".";
            // Intra GRUs restart from zero each hop and block, running forward then backward over
            // the positions.
            std::vector<Vec> fwd (W), bwd (W);
            Vec h (H, 0.0);
            for (int p = 0; p < W; ++p)
                fwd[p] = h = gru (pre + "intra_fwd.gru", pos[p], h, C, H);
            h.assign (H, 0.0);
            for (int p = W - 1; p >= 0; --p)
                bwd[p] = h = gru (pre + "intra_bwd.gru", pos[p], h, C, H);
            std::vector<Vec> intra (W);
            for (int p = 0; p < W; ++p)
            {
                Vec y = dense (pre + "intra_proj", join (fwd[p], bwd[p]), 2 * H, C);
                for (int c = 0; c < C; ++c)
                    y[c] += pos[p][c];
                intra[p] = norm (pre + "intra_ln", y);
            }
            for (int p = 0; p < W; ++p)
            {
                // Only the inter GRU carries state across hops, each position in its own H-value
                // slice of interState[k].
                Vec state (interState[k].begin() + p * H, interState[k].begin() + (p + 1) * H);
                state = gru (pre + "inter.gru", intra[p], state, C, H);
                std::copy (state.begin(), state.end(), interState[k].begin() + p * H);
                Vec y = dense (pre + "inter_proj", state, H, C);
                for (int c = 0; c < C; ++c)
                    y[c] += intra[p][c];
                y = norm (pre + "inter_ln", y);
                for (int c = 0; c < C; ++c)
                    pos[p][c] = (1 + heads[k + 1][c]) * y[c] + heads[k + 1][C + c];
            }
        }

        Result r;
        for (int p = 0; p < W; ++p)
        {
            // One shared negative slope after the hidden layer, then 160 taps per position.
            Vec hid = dense ("df_h1", pos[p], C, D);
            for (double& v : hid)
                v = v < 0 ? v * w.at ("df_act.weight")[0] : v;
            Vec taps = dense ("df_h2", hid, D, 160);
            r.coefs.insert (r.coefs.end(), taps.begin(), taps.end());
        }

        Vec coreCm (C * W);
        for (int p = 0; p < W; ++p)
            for (int c = 0; c < C; ++c)
                coreCm[c * W + p] = pos[p][c];
        // Core plus e3 gives C + 32 inputs at width 16; subPixel turns 48 channels into 24 at
        // width 32, matching e2.
        Vec d1 = subPixel (
            conv ("dec.0.conv.conv", "dec.0.conv.act.weight", join (coreCm, e3), C + 32, 48, 2, 3, 1, 1, 2, W), 24, W);
        // 48 channels at width 32 become 16 at width 64; the last layer adds e1 to give 16
        // channels over the 64 bands.
        Vec d2 = subPixel (
            conv ("dec.1.conv.conv", "dec.1.conv.act.weight", join (d1, e2), 48, 32, 2, 3, 1, 1, 2, 2 * W), 16, 2 * W);
        Vec d3 = conv ("dec.2.conv.conv", "dec.2.conv.act.weight", join (d2, e1), 32, 16, 2, 3, 1, 1, 2, 4 * W);

        // An empty activation name means no negative slope before the sigmoid.
        Vec gRaw = map (sigmoid, conv ("head_gain", "", d3, 16, 1, 1, 1, 1, 0, 1, E));
        r.pspeech = map (sigmoid, conv ("head_pspeech", "", d3, 16, 1, 1, 1, 1, 0, 1, E));
        r.pfeedback = map (sigmoid, conv ("head_pfeedback", "", d3, 16, 1, 1, 1, 1, 0, 1, E));
        Vec comp = conv ("head_comp", "", d3, 16, 3, 1, 1, 1, 0, 1, E);
        for (int e = 0; e < E; ++e)
            for (int i = 0; i < 3; ++i)
                r.comp.push_back (sigmoid (comp[i * E + e]));

        // The voice score is a linear read of each decoder channel's mean over the bands.
        double vad = w.at ("head_vad.bias")[0];
        for (int c = 0; c < 16; ++c)
        {
            double mean = 0.0;
            for (int e = 0; e < E; ++e)
                mean += d3[c * E + e] / E;
            vad += w.at ("head_vad.weight")[c] * mean;
        }
        r.vad = sigmoid (vad);

        smootherState = gru ("smoother.gru.gru", join (gRaw, prevMask), smootherState, 2 * E, Hs);
        Vec b = dense ("smoother.lin", smootherState, Hs, E);
        for (int e = 0; e < E; ++e)
        {
            // beta is capped at betaMax; the gain moves from its raw value towards the last mask
            // by that fraction and becomes the next prevMask.
            const double beta = std::min (std::max (sigmoid (b[e]), 0.0), betaMax);
            r.beta.push_back (beta);
            r.gains.push_back ((1 - beta) * gRaw[e] + beta * prevMask[e]);
        }
        prevMask = r.gains;
        return r;
    }

private:
    static constexpr int E = 64, F = 481, S = 256, W = 16, C = 80, H = 112, B = 2, Hs = 64, D = 96, T = 32;

    static double sigmoid (double a) { return 1.0 / (1.0 + std::exp (-a)); }
    static Vec map (double (*fn) (double), Vec v)
    {
        for (double& x : v)
            x = fn (x);
        return v;
    }
    static Vec join (const Vec& a, const Vec& b)
    {
        Vec out (a);
        out.insert (out.end(), b.begin(), b.end());
        return out;
    }

    Vec dense (const std::string& prefix, const Vec& x, int in, int out) const
    {
        const Vec& wt = w.at (prefix + ".weight");
        const Vec& bs = w.at (prefix + ".bias");
        Vec y (out);
        for (int o = 0; o < out; ++o)
        {
            y[o] = bs[o];
            for (int i = 0; i < in; ++i)
                y[o] += wt[o * in + i] * x[i];
        }
        return y;
    }

    // Weight rows form three blocks of n: reset, update, candidate. The reset gate scales the
    // whole hidden term including its bias, and the update gate moves the output from the
    // candidate towards the old state.
    Vec gru (const std::string& prefix, const Vec& x, const Vec& h, int in, int n) const
    {
        const Vec &wi = w.at (prefix + ".weight_ih_l0"), &wh = w.at (prefix + ".weight_hh_l0");
        const Vec &bi = w.at (prefix + ".bias_ih_l0"), &bh = w.at (prefix + ".bias_hh_l0");
        auto row = [] (const Vec& m, const Vec& v, int r, int len)
        {
            double s = 0.0;
            for (int i = 0; i < len; ++i)
                s += m[r * len + i] * v[i];
            return s;
        };
        Vec out (n);
        for (int u = 0; u < n; ++u)
        {
            const double r = sigmoid (row (wi, x, u, in) + bi[u] + row (wh, h, u, n) + bh[u]);
            const double z = sigmoid (row (wi, x, n + u, in) + bi[n + u] + row (wh, h, n + u, n) + bh[n + u]);
            const double c = std::tanh (row (wi, x, 2 * n + u, in) + bi[2 * n + u] +
                                        r * (row (wh, h, 2 * n + u, n) + bh[2 * n + u]));
            out[u] = (1 - z) * c + z * h[u];
        }
        return out;
    }

    // Normalises over the whole vector with population variance and 1e-5 epsilon, then applies
    // per-element weight and bias.
    Vec norm (const std::string& prefix, const Vec& x) const
    {
        double m = 0, v = 0;
        for (double a : x)
            m += a / x.size();
        for (double a : x)
            v += (a - m) * (a - m) / x.size();
        Vec y (x.size());
        for (size_t c = 0; c < x.size(); ++c)
            y[c] = (x[c] - m) / std::sqrt (v + 1e-5) * w.at (prefix + ".weight")[c] + w.at (prefix + ".bias")[c];
        return y;
    }

    /** Causal convolution; weight [cout][cin/groups][kT][kF]; tap 0 of two sees the previous hop. */
    Vec conv (const std::string& prefix, const std::string& act, const Vec& in, int cin, int cout, int kT, int kF,
              int stride, int pad, int groups, int win)
    {
        const Vec& wt = w.at (prefix + ".weight");
        const Vec& bs = w.at (prefix + ".bias");
        // History is keyed by weight prefix, so each layer keeps its own previous input, zeros on
        // a first call.
        Vec& prev = history[prefix];
        if (prev.empty())
            prev.assign (in.size(), 0.0);
        const int wout = (2 * pad + win - kF) / stride + 1, g = cin / groups, og = cout / groups;
        Vec out (cout * wout);
        for (int o = 0; o < cout; ++o)
            for (int x = 0; x < wout; ++x)
            {
                double s = bs[o];
                for (int j = 0; j < g; ++j)
                    for (int t = 0; t < kT; ++t)
                        for (int m = 0; m < kF; ++m)
                        {
                            const int src = x * stride + m - pad;
                            if (src < 0 || src >= win)
                                continue;
                            const Vec& frame = (kT == 2 && t == 0) ? prev : in;
                            // Output channel o belongs to group o / og and reads only that group's
                            // g input channels.
                            s += wt[((o * g + j) * kT + t) * kF + m] * frame[((o / og) * g + j) * win + src];
                        }
                if (!act.empty() && s < 0)
                    s *= w.at (act)[o];
                out[o * wout + x] = s;
            }
        // Only two-tap layers read the current input again on the next hop.
        if (kT == 2)
            prev = in;
        return out;
    }

    // Input rows 2q and 2q + 1 interleave into the even and odd positions of output row q,
    // doubling its width.
    static Vec subPixel (const Vec& in, int channels, int width)
    {
        Vec out (in.size());
        for (int q = 0; q < channels; ++q)
            for (int x = 0; x < width; ++x)
                for (int r = 0; r < 2; ++r)
                    out[q * 2 * width + 2 * x + r] = in[(2 * q + r) * width + x];
        return out;
    }

    std::map<std::string, Vec> w;
    std::map<std::string, Vec> history;
    std::vector<Vec> interState;
    Vec erbMean, specMean, smootherState, prevMask;
    double erbScale = 1, specPower = 1, erbInit = 0, specInit = 0, betaMax = 0, alpha = 0;
};
} // namespace reference
