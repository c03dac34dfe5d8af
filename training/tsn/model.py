"""The df256_h112 network: ERB-gain mask plus deep filter, DeepFilterNet family (Schroeter et al. 2022-23).

The module computes on whole sequences of hops exactly what the plug-in's streaming engine computes one
hop at a time: causal convolutions with two time taps see a zero frame before the first hop, the intra
GRUs run along frequency inside each hop, the inter GRUs and the gain smoother run along time. Parameter
and buffer names are the tensor names of the weights blob, so the state dict exports one to one.

`exact=True` switches every gate nonlinearity to the engine's fast exponential and steps the GRUs by hand;
it is slower and has no useful gradient, and exists for golden tensors. Training uses torch's own kernels.
"""

import torch
import torch.nn as nn
import torch.nn.functional as F

from . import config as K


def fast_exp(a):
    """Polynomial exp with the engine's clamp and 2^n built from the exponent bits (float32)."""
    a = a.to(torch.float32).clamp(-87.0, 87.0)
    t = a * 1.442695
    n = torch.floor(t + 0.5)
    f = t - n
    p = 1 + f * (0.6931472 + f * (0.24022651 + f * (0.055504110 + f * (0.0096181286 + f * (
        0.0013333558 + f * (0.00015403530 + f * 0.000015252734))))))
    two_n = (n.to(torch.int32) * 8388608 + 0x3F800000).view(torch.float32)
    return p * two_n


def fast_sigmoid(a):
    return 1.0 / (1.0 + fast_exp(-a))


def fast_tanh(a):
    return 2.0 / (1.0 + fast_exp(-2.0 * a)) - 1.0


class _Acts:
    def __init__(self, exact):
        self.sigmoid = fast_sigmoid if exact else torch.sigmoid
        self.tanh = fast_tanh if exact else torch.tanh


def gru_manual(gru, x, h, acts, reverse=False):
    """Step a single-layer nn.GRU by hand. x [N, L, in], h [N, hidden] -> outputs [N, L, hidden], last h."""
    n = gru.hidden_size
    gi = F.linear(x, gru.weight_ih_l0, gru.bias_ih_l0)
    order = range(x.shape[1] - 1, -1, -1) if reverse else range(x.shape[1])
    outs = [None] * x.shape[1]
    for l in order:
        gh = F.linear(h, gru.weight_hh_l0, gru.bias_hh_l0)
        g = gi[:, l]
        r = acts.sigmoid(g[:, :n] + gh[:, :n])
        z = acts.sigmoid(g[:, n:2 * n] + gh[:, n:2 * n])
        c = acts.tanh(g[:, 2 * n:] + r * gh[:, 2 * n:])
        h = (1 - z) * c + z * h
        outs[l] = h
    return torch.stack(outs, dim=1), h


class ConvBlock(nn.Module):
    """Causal (time) x zero-padded (frequency) convolution with an optional PReLU per channel."""

    def __init__(self, cin, cout, kt, kf, stride, pad, groups, act=True):
        super().__init__()
        self.conv = nn.Conv2d(cin, cout, (kt, kf), stride=(1, stride), padding=(0, pad), groups=groups)
        self.act = nn.PReLU(cout) if act else None
        self.kt = kt

    def forward(self, x, hist):
        """x [B, Cin, T, Win]; hist [B, Cin, 1, Win] (the hop before the first) or None for zeros."""
        new_hist = None
        if self.kt == 2:
            if hist is None:
                hist = x.new_zeros(x.shape[0], x.shape[1], 1, x.shape[3])
            new_hist = x[:, :, -1:]
            x = torch.cat([hist, x], dim=2)
        y = self.conv(x)
        if self.act is not None:
            y = self.act(y)
        return y, new_hist


class DecBlock(nn.Module):
    def __init__(self, cin, cout):
        super().__init__()
        self.conv = ConvBlock(cin, cout, 2, 3, 1, 1, 2)


class GruHolder(nn.Module):
    def __init__(self, inp, hidden):
        super().__init__()
        self.gru = nn.GRU(inp, hidden, batch_first=True)


class CoreBlock(nn.Module):
    def __init__(self):
        super().__init__()
        C, H = K.EMB_DIM, K.HIDDEN
        self.intra_fwd = GruHolder(C, H)
        self.intra_bwd = GruHolder(C, H)
        self.inter = GruHolder(C, H)
        self.intra_proj = nn.Linear(2 * H, C)
        self.inter_proj = nn.Linear(H, C)
        self.intra_ln = nn.LayerNorm(C, eps=1e-5)
        self.inter_ln = nn.LayerNorm(C, eps=1e-5)

    def forward(self, x, h_inter, acts, exact):
        """x [B, T, W, C] position-major; h_inter [B, W, H] or None. Returns y [B, T, W, C], new state."""
        B, T, W, C = x.shape
        H = K.HIDDEN
        z = x.reshape(B * T, W, C)
        if exact:
            zero = z.new_zeros(B * T, H)
            fwd, _ = gru_manual(self.intra_fwd.gru, z, zero, acts)
            bwd, _ = gru_manual(self.intra_bwd.gru, z, zero, acts, reverse=True)
        else:
            fwd, _ = self.intra_fwd.gru(z)
            bwd, _ = self.intra_bwd.gru(z.flip(1))
            bwd = bwd.flip(1)
        # The layer norms take float32: under bfloat16 autocast the projections come out in bfloat16.
        y = self.intra_ln((self.intra_proj(torch.cat([fwd, bwd], dim=-1)) + z).float())
        i = y.reshape(B, T, W, C).permute(0, 2, 1, 3).reshape(B * W, T, C)
        h0 = h_inter.reshape(B * W, H) if h_inter is not None else i.new_zeros(B * W, H)
        if exact:
            o, hn = gru_manual(self.inter.gru, i, h0, acts)
        else:
            o, hn = self.inter.gru(i, h0.unsqueeze(0).contiguous())
            hn = hn[0]
        o = self.inter_ln((self.inter_proj(o) + i).float())
        return o.reshape(B, W, T, C).permute(0, 2, 1, 3), hn.reshape(B, W, H)


class Film(nn.Module):
    def __init__(self):
        super().__init__()
        self.trunk = nn.Sequential(nn.Linear(4, K.FILM_TRUNK))
        self.heads = nn.ModuleList([nn.Linear(K.FILM_TRUNK, 2 * K.EMB_DIM) for _ in range(K.CORE_BLOCKS + 1)])

    def forward(self, film):
        trunk = torch.tanh(self.trunk(film))
        out = []
        for head in self.heads:
            p = head(trunk)
            out.append((p[..., :K.EMB_DIM], p[..., K.EMB_DIM:]))
        return out


class Smoother(nn.Module):
    def __init__(self):
        super().__init__()
        self.gru = GruHolder(2 * K.ERB_BANDS, K.SMOOTHER_HIDDEN)
        self.lin = nn.Linear(K.SMOOTHER_HIDDEN, K.ERB_BANDS)


class Buffers(nn.Module):
    def __init__(self, **tensors):
        super().__init__()
        for name, t in tensors.items():
            self.register_buffer(name, t)


def erb_matrix():
    """[481, 64] band matrix: each bin belongs to one band and carries 1/width, so the features are mean
    band powers and the engine's per-bin gain (mask times matrix, normalised by the column sum) is the
    band's gain."""
    m = torch.zeros(K.FREQ_BINS, K.ERB_BANDS)
    start = 0
    for e, w in enumerate(K.erb_widths(K.ERB_BANDS)):
        m[start:start + w, e] = 1.0 / w
        start += w
    return m


def pixel_shuffle_freq(y):
    """[B, 2c, T, W] -> [B, c, T, 2W]: channel 2q + r at x becomes channel q at 2x + r."""
    B, C2, T, W = y.shape
    return y.view(B, C2 // 2, 2, T, W).permute(0, 1, 3, 4, 2).reshape(B, C2 // 2, T, 2 * W)


class TsnNet(nn.Module):
    def __init__(self):
        super().__init__()
        E, S, W, C = K.ERB_BANDS, K.DF_BINS, K.ENC_WIDTH, K.EMB_DIM
        self.meta = Buffers(cfg_floats=torch.tensor(K.cfg_floats(), dtype=torch.float32))
        self.erb_fe = Buffers(fb_t=erb_matrix())
        self.enc_erb = nn.ModuleList([
            ConvBlock(1, K.C1, 2, 3, 1, 1, 1),
            ConvBlock(K.C1, K.C2, 2, 3, 2, 1, 2),
            ConvBlock(K.C2, K.C3, 2, 3, 2, 1, 2)])
        self.enc_lf = nn.ModuleList([
            ConvBlock(2, K.L1, 2, 5, 4, 2, 1),
            ConvBlock(K.L1, K.L2, 2, 5, 4, 2, 2)])
        self.fusion = nn.Conv2d(K.C3 + K.L2, C, 1)
        self.fusion_act = nn.PReLU(C)
        self.film = Film()
        self.core = nn.ModuleList([CoreBlock() for _ in range(K.CORE_BLOCKS)])
        self.df_h1 = nn.Linear(C, K.DF_HIDDEN)
        self.df_act = nn.PReLU(1)
        self.df_h2 = nn.Linear(K.DF_HIDDEN, K.P2)
        self.dec = nn.ModuleList([DecBlock(C + K.C3, 2 * K.C2), DecBlock(2 * K.C2, 2 * K.C1),
                                  DecBlock(2 * K.C1, K.C1)])
        self.head_gain = nn.Conv2d(K.C1, 1, 1)
        self.head_pspeech = nn.Conv2d(K.C1, 1, 1)
        self.head_pfeedback = nn.Conv2d(K.C1, 1, 1)
        self.head_comp = nn.Conv2d(K.C1, 3, 1)
        self.head_vad = nn.Linear(K.C1, 1)
        self.smoother = Smoother()
        self.exact = False
        self._init_for_training()

    def _init_for_training(self):
        # Start near "pass everything": identity deep filter and open gains, so early training moves
        # away from a harmless operating point rather than from a random suppressor.
        with torch.no_grad():
            self.df_h2.weight.mul_(0.1)
            ident = torch.zeros(K.DF_BINS // K.ENC_WIDTH, K.DF_ORDER, 2)
            ident[:, 0, 0] = 1.0
            self.df_h2.bias.copy_(ident.reshape(-1))
            self.head_gain.bias.fill_(2.0)
            self.smoother.lin.bias.fill_(-1.0)
            for head in self.film.heads:
                head.weight.mul_(0.1)
                head.bias.zero_()

    def conv_names(self):
        return ["enc_erb.0", "enc_erb.1", "enc_erb.2", "enc_lf.0", "enc_lf.1", "dec.0", "dec.1", "dec.2"]

    def forward(self, erb_feat, lf_feat, film, state=None, taps=False):
        """erb_feat [B, T, E]; lf_feat [B, T, 2, S]; film [B, T, 4] (or [B, 4]).

        state: None for a fresh start (as after a reset), or the dict returned by a previous call.
        Returns (outputs dict, new state). With taps the outputs also hold every named activation."""
        acts = _Acts(self.exact)
        B, T, E = erb_feat.shape
        st = state or {}
        hist = st.get("hist", {})
        new_hist = {}
        out = {}
        if film.dim() == 2:
            film = film[:, None, :].expand(B, T, 4)
        films = self.film(film)

        x = erb_feat[:, None]                        # [B, 1, T, E]
        e1, new_hist["enc_erb.0"] = self.enc_erb[0](x, hist.get("enc_erb.0"))
        e2, new_hist["enc_erb.1"] = self.enc_erb[1](e1, hist.get("enc_erb.1"))
        e3, new_hist["enc_erb.2"] = self.enc_erb[2](e2, hist.get("enc_erb.2"))
        lf = lf_feat.permute(0, 2, 1, 3)             # [B, 2, T, S]
        lf1, new_hist["enc_lf.0"] = self.enc_lf[0](lf, hist.get("enc_lf.0"))
        lf2, new_hist["enc_lf.1"] = self.enc_lf[1](lf1, hist.get("enc_lf.1"))
        fu = self.fusion_act(self.fusion(torch.cat([e3, lf2], dim=1)))   # [B, C, T, W]

        def film_apply(x_ptc, j):                    # x [B, T, W, C]
            g, b = films[j]
            return (1 + g[:, :, None, :]) * x_ptc + b[:, :, None, :]

        x = fu.permute(0, 2, 3, 1)                   # position-major [B, T, W, C]
        film0 = film_apply(x, 0)
        if taps:
            out.update(erb_feat=erb_feat, lf_feat=lf_feat, e1=e1, e2=e2, e3=e3, lf1=lf1, lf2=lf2,
                       fusion=fu, film0=film0)
        x = film0
        inter_state = []
        for k, block in enumerate(self.core):
            h = st["inter"][k] if "inter" in st else None
            dp, hn = block(x, h, acts, self.exact)
            inter_state.append(hn)
            x = film_apply(dp, k + 1)
            if taps:
                out["dp%d" % (k + 1)] = dp
                out["dp%d_film" % (k + 1)] = x
        core = x                                     # [B, T, W, C]

        h = self.df_act(self.df_h1(core))
        df_head = self.df_h2(h)                      # [B, T, W, P2]
        coefs = df_head.reshape(B, T, K.DF_BINS, K.DF_ORDER, 2)

        c = core.permute(0, 3, 1, 2)                 # [B, C, T, W]
        d, new_hist["dec.0"] = self.dec[0].conv(torch.cat([c, e3], dim=1), hist.get("dec.0"))
        dec1 = pixel_shuffle_freq(d)
        d, new_hist["dec.1"] = self.dec[1].conv(torch.cat([dec1, e2], dim=1), hist.get("dec.1"))
        dec2 = pixel_shuffle_freq(d)
        dec3, new_hist["dec.2"] = self.dec[2].conv(torch.cat([dec2, e1], dim=1), hist.get("dec.2"))

        g_raw = acts.sigmoid(self.head_gain(dec3))[:, 0]                    # [B, T, E]
        pspeech = acts.sigmoid(self.head_pspeech(dec3))[:, 0]
        pfeedback = acts.sigmoid(self.head_pfeedback(dec3))[:, 0]
        comp = acts.sigmoid(self.head_comp(dec3)).permute(0, 2, 3, 1)      # [B, T, E, 3]
        vad = acts.sigmoid(self.head_vad(dec3.mean(dim=3).permute(0, 2, 1)))[..., 0]   # [B, T]

        cfg = self.meta.cfg_floats
        beta_max = cfg[8]
        sm = self.smoother
        hs = st.get("smoother_h", g_raw.new_zeros(B, K.SMOOTHER_HIDDEN))
        prev = st.get("prev_mask", g_raw.new_ones(B, E))
        gains, betas = [], []
        for t in range(T):
            inp = torch.cat([g_raw[:, t], prev], dim=-1)
            _, hs = gru_manual(sm.gru.gru, inp[:, None], hs, acts)
            beta = torch.minimum(torch.clamp(acts.sigmoid(sm.lin(hs)), min=0.0), beta_max)
            prev = (1 - beta) * g_raw[:, t] + beta * prev
            gains.append(prev)
            betas.append(beta)
        gains = torch.stack(gains, dim=1)
        beta = torch.stack(betas, dim=1)

        out.update(gains=gains, coefs=coefs, vad=vad, pspeech=pspeech, pfeedback=pfeedback, comp=comp,
                   beta=beta, g_raw=g_raw)
        if taps:
            out.update(core=core, df_head=df_head, dec1=dec1, dec2=dec2, dec3=dec3)
        new_state = {"hist": new_hist, "inter": inter_state, "smoother_h": hs, "prev_mask": prev}
        return out, new_state
