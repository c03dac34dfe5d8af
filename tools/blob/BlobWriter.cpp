/*
 * Serialises a BlobWriter to little-endian bytes, and builds the deterministic random weight sets
 * used to make test blobs. bytes() writes the magic padded to four bytes, the version, the
 * length-prefixed preset, the arch words, the seed and the tensor count. It then writes each
 * tensor's name, shape, value count and value words, passing the words through scrambleWords when
 * the seed is non-zero. weightTensorShapes lists every tensor name and shape, randomWeightSet
 * fills them from a seeded xorshift generator, and randomWeightBlob puts the result into a writer.
 */
#include "BlobWriter.h"

#include "neural/TsnBlob.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace tsn
{
namespace
{
// Little-endian: the low byte is pushed first.
void putU32 (std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((uint8_t) (v >> (8 * i)));
}

void putBytes (std::vector<uint8_t>& out, const std::string& s)
{
    out.insert (out.end(), s.begin(), s.end());
}

/** xorshift32: small, and bit-identical everywhere (unlike the standard distributions). */
struct Random
{
    uint32_t state;
    // The seed is mixed by a multiply and an add. A zero state would make xorshift return zero
    // forever, so it is forced to 1.
    explicit Random (uint32_t seed) : state (seed * 2654435761u + 0x6A09E667u) { state = state ? state : 1u; }
    float uniform (float lo, float hi)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The top 24 bits of the state are scaled by 2^-24 into a fraction below 1, which then
        // maps into the lo to hi span.
        return lo + (hi - lo) * (float) ((state >> 8) * (1.0 / 16777216.0));
    }
};

bool endsWith (const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare (s.size() - tail.size(), tail.size(), tail) == 0;
}
} // namespace

void BlobWriter::add (std::string name, std::vector<int32_t> shape, std::vector<float> data)
{
    tensors.push_back ({std::move (name), std::move (shape), std::move (data)});
}

std::vector<uint8_t> BlobWriter::bytes() const
{
    std::vector<uint8_t> out;
    // A shorter magic is padded with spaces and a longer one is cut, so the header always starts
    // with exactly four bytes.
    std::string fourCC = magic;
    fourCC.resize (4, ' ');
    putBytes (out, fourCC);
    putU32 (out, version);
    putU32 (out, (uint32_t) preset.size());
    putBytes (out, preset);
    for (uint32_t a : arch)
        putU32 (out, a);
    putU32 (out, seed);
    putU32 (out, (uint32_t) tensors.size());

    std::vector<uint32_t> words;
    // The record index goes to scrambleWords with the seed, so identical data in two tensors is
    // not scrambled the same way.
    for (size_t record = 0; record < tensors.size(); ++record)
    {
        const auto& t = tensors[record];
        putU32 (out, (uint32_t) t.name.size());
        putBytes (out, t.name);
        putU32 (out, (uint32_t) t.shape.size());
        for (int32_t d : t.shape)
            putU32 (out, (uint32_t) d);
        putU32 (out, (uint32_t) t.data.size());
        // The float bits are copied into one reused word buffer. With seed 0 they are written raw.
        words.resize (t.data.size());
        if (!words.empty())
            std::memcpy (words.data(), t.data.data(), 4 * words.size());
        if (seed != 0)
            scrambleWords (words.data(), words.size(), seed, (uint32_t) record);
        for (uint32_t w : words)
            putU32 (out, w);
    }
    return out;
}

bool BlobWriter::writeFile (const std::string& path) const
{
    const auto data = bytes();
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    // If the open failed, the stream stays failed, so the single check after close reports both
    // open and write errors.
    file.write (reinterpret_cast<const char*> (data.data()), (std::streamsize) data.size());
    file.close();
    return !file.fail();
}

std::vector<NamedTensor> weightTensorShapes()
{
    constexpr int E = 64, F = 481, H = 112, C = 80, D = 96, Hs = 64, T = 32, P2 = 160, B = 2;
    std::vector<NamedTensor> list;
    auto add = [&list] (std::string name, std::vector<int32_t> shape) {
        list.push_back ({std::move (name), std::move (shape), {}});
    };
    // Adds the weight [cout, cinPerGroup, kT, kF] and the bias [cout], plus a [cout] activation
    // vector when act is not empty.
    auto conv = [&add] (const std::string& prefix, const std::string& act, int cout, int cinPerGroup, int kT, int kF)
    {
        add (prefix + ".weight", {cout, cinPerGroup, kT, kF});
        add (prefix + ".bias", {cout});
        if (!act.empty())
            add (act, {cout});
    };

    add ("erb_fe.fb_t", {F, E});
    conv ("enc_erb.0.conv", "enc_erb.0.act.weight", 16, 1, 2, 3);
    conv ("enc_erb.1.conv", "enc_erb.1.act.weight", 24, 8, 2, 3);
    conv ("enc_erb.2.conv", "enc_erb.2.act.weight", 32, 12, 2, 3);
    conv ("enc_lf.0.conv", "enc_lf.0.act.weight", 16, 2, 2, 5);
    conv ("enc_lf.1.conv", "enc_lf.1.act.weight", 24, 8, 2, 5);
    conv ("fusion", "fusion_act.weight", C, 56, 1, 1);
    add ("film.trunk.0.weight", {T, 4});
    add ("film.trunk.0.bias", {T});
    // j runs from 0 to B inclusive, giving three FiLM heads, each with 2·C = 160 output rows.
    for (int j = 0; j <= B; ++j)
    {
        add ("film.heads." + std::to_string (j) + ".weight", {2 * C, T});
        add ("film.heads." + std::to_string (j) + ".bias", {2 * C});
    }
    for (int k = 0; k < B; ++k)
    {
        const std::string p = "core." + std::to_string (k) + ".";
        for (const char* gru : {"intra_fwd", "intra_bwd", "inter"})
        {
            // Each recurrent matrix has 3·H = 336 rows.
            add (p + gru + ".gru.weight_ih_l0", {3 * H, C});
            add (p + gru + ".gru.weight_hh_l0", {3 * H, H});
            add (p + gru + ".gru.bias_ih_l0", {3 * H});
            add (p + gru + ".gru.bias_hh_l0", {3 * H});
        }
        add (p + "intra_proj.weight", {C, 2 * H});
        add (p + "intra_proj.bias", {C});
        add (p + "inter_proj.weight", {C, H});
        add (p + "inter_proj.bias", {C});
        for (const char* ln : {"intra_ln", "inter_ln"})
        {
            add (p + ln + ".weight", {C});
            add (p + ln + ".bias", {C});
        }
    }
    add ("df_h1.weight", {D, C});
    add ("df_h1.bias", {D});
    add ("df_act.weight", {1});
    add ("df_h2.weight", {P2, D});
    add ("df_h2.bias", {P2});
    conv ("dec.0.conv.conv", "dec.0.conv.act.weight", 48, 56, 2, 3);
    conv ("dec.1.conv.conv", "dec.1.conv.act.weight", 32, 24, 2, 3);
    conv ("dec.2.conv.conv", "dec.2.conv.act.weight", 16, 16, 2, 3);
    for (const char* head : {"head_gain", "head_pspeech", "head_pfeedback"})
        conv (head, "", 1, 16, 1, 1);
    conv ("head_comp", "", 3, 16, 1, 1);
    add ("head_vad.weight", {1, 16});
    add ("head_vad.bias", {1});
    add ("smoother.gru.gru.weight_ih_l0", {3 * Hs, 2 * E});
    add ("smoother.gru.gru.weight_hh_l0", {3 * Hs, Hs});
    add ("smoother.gru.gru.bias_ih_l0", {3 * Hs});
    add ("smoother.gru.gru.bias_hh_l0", {3 * Hs});
    add ("smoother.lin.weight", {E, Hs});
    add ("smoother.lin.bias", {E});

    // Sorting by name makes the output order independent of the add calls. meta.cfg_floats is
    // inserted only afterwards, so it always comes first.
    std::sort (list.begin(), list.end(), [] (const NamedTensor& a, const NamedTensor& b) { return a.name < b.name; });
    list.insert (list.begin(), NamedTensor{"meta.cfg_floats", {10}, {}});
    return list;
}

std::vector<NamedTensor> randomWeightSet (uint32_t seed)
{
    auto list = weightTensorShapes();
    Random random (seed);
    for (auto& t : list)
    {
        // The element count is the product of the dims, and 1 for an empty shape.
        size_t count = 1;
        for (int32_t d : t.shape)
            count *= (size_t) d;
        t.data.assign (count, 0.0f);

        if (t.name == "meta.cfg_floats")
        {
            // erb_feat_scale, spec_power, erb_mean_init, spec_norm_init, beta_max, norm_alpha
            t.data = {0.0f, 0.0f, 0.0f, 0.0f, 40.0f, 0.6f, -60.0f, 0.001f, 0.9f, 0.99f};
        }
        else if (t.name == "erb_fe.fb_t")
        {
            // Rectangular bands equally spaced on the ERB scale, each at least one bin wide.
            auto erb = [] (double hz) { return 9.265 * std::log (1.0 + hz / (24.7 * 9.265)); };
            auto hzOfErb = [] (double e) { return (std::exp (e / 9.265) - 1.0) * 24.7 * 9.265; };
            const int F = t.shape[0], E = t.shape[1];
            std::vector<int> edges ((size_t) E + 1, 0);
            for (int e = 1; e <= E; ++e)
            {
                // Edge e aims at the bin nearest the frequency at fraction e/E of the ERB span up
                // to 24000 Hz, with bins 50 Hz apart. The max with the previous edge + 1 keeps
                // every band at least one bin wide, and the last edge is then forced to F so all
                // bins are covered. Values are stored row-major as [F, E].
                const int target = (int) std::lround (hzOfErb (erb (24000.0) * e / E) / 50.0);
                edges[(size_t) e] = std::max (target, edges[(size_t) e - 1] + 1);
            }
            edges[(size_t) E] = F;
            for (int e = 0; e < E; ++e)
                for (int f = edges[(size_t) e]; f < edges[(size_t) e + 1]; ++f)
                    t.data[(size_t) f * (size_t) E + (size_t) e] = 1.0f;
        }
        else if (endsWith (t.name, "_ln.weight"))
        {
            for (auto& v : t.data)
                v = random.uniform (0.8f, 1.2f);
        }
        else if (endsWith (t.name, "act.weight"))
        {
            for (auto& v : t.data)
                v = random.uniform (0.05f, 0.3f);
        }
        else
        {
            // Fan-in: every dimension after the first (1 for vectors and biases).
            size_t fanIn = 1;
            for (size_t d = 1; d < t.shape.size(); ++d)
                fanIn *= (size_t) t.shape[d];
            // Recurrent tensors use shape[0] / 3, which gives 112 for the core layers and a limit
            // of about 0.0945. Plain ".bias" tensors have no dims after the first, so they keep a
            // fan-in of 1 and a limit of 1. A conv weight {16, 1, 2, 3} has a fan-in of 6 and a
            // limit of about 0.408.
            if (t.name.find ("weight_ih") != std::string::npos || t.name.find ("weight_hh") != std::string::npos ||
                t.name.find ("bias_") != std::string::npos)
                fanIn = (size_t) t.shape[0] / 3; // recurrent layers: uniform within 1/sqrt(hidden)
            // Clamping the fan-in to at least 1 keeps the square root away from zero.
            const float limit = 1.0f / std::sqrt ((float) std::max<size_t> (fanIn, 1));
            for (auto& v : t.data)
                v = random.uniform (-limit, limit);
        }
    }
    return list;
}

BlobWriter randomWeightBlob (uint32_t seed, uint32_t scrambleSeed)
{
    BlobWriter writer;
    // scrambleSeed only affects how the blob is serialised, while seed fixes the weight values, so
    // the same weights can be written scrambled or raw.
    writer.seed = scrambleSeed;
    writer.tensors = randomWeightSet (seed);
    return writer;
}
} // namespace tsn
