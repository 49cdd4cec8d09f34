/*
 * Generates a small voice-activity model and serialises it to the bytes of a model file. The
 * factory fills the header fields and the tensor list, a test may then change any of them, and
 * serialising writes whatever is there at that moment without checking that it is consistent. That
 * is what lets a test break one field and leave the rest valid. The weights come from one seeded
 * generator, so they depend on the order in which tensors are filled.
 */
#include "engine/vad/vad_model_writer.h"

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

namespace quorix::test {

namespace {

// Writes the lowest byte first whatever the host's byte order, so 512 becomes 00 02 00 00. The
// shifts work on the unsigned copy, which keeps negative values well defined.
void putInt32(std::vector<std::byte>& out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::byte>((bits >> (8 * i)) & 0xffu));
    }
}

std::uint16_t floatToHalf(float value) {
    std::uint16_t sign = std::signbit(value) ? 0x8000u : 0u;
    const float magnitude = std::fabs(value);
    if (std::isnan(value)) {
        return 0x7e00u;
    }
    if (std::isinf(value)) {
        return static_cast<std::uint16_t>(sign | 0x7c00u);
    }
    // Zero has to leave early: frexp gives it exponent 0, which would pass as a normal value below
    // and yield a negative mantissa. Returning the sign alone keeps -0.
    if (magnitude == 0.0f) {
        return sign;
    }
    int exponent = 0;
    const float fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction * 2^exponent, fraction in [0.5, 1)
    // 2^-14 is the smallest normal half. For 0.25, frexp gives 0.5 and -1, so the stored exponent
    // is -2 + 15 = 13, the mantissa 0 and the result 0x3400.
    if (exponent - 1 >= -14) {
        const auto mantissa = static_cast<std::uint16_t>(std::lround((fraction * 2.0f - 1.0f) * 1024.0f));
        return static_cast<std::uint16_t>(sign | ((exponent - 1 + 15) << 10) | mantissa);
    }
    // Subnormal halves count steps of 2^-24 with a zero exponent field: 2^-20 becomes 16, and -3 *
    // 2^-24 becomes 0x8003.
    return static_cast<std::uint16_t>(sign | std::lround(std::ldexp(magnitude, 24)));
}

}  // namespace

TestVadModel TestVadModel::small(int channels, unsigned seed) {
    // A real transform of 256 samples has 256 / 2 + 1 distinct bins, so this follows from fft.
    const int bins = 129;
    const int fft = 256;
    TestVadModel model;
    // The layer sizes given here are repeated in the dims of the tensors below; change both
    // together, or the model contradicts itself.
    model.hyperParameters = {6, 2, 0, 512, 64, 4,
                             bins, channels, 3, channels, channels, 3, channels, channels, 3, channels, channels, 3,
                             channels, channels, channels, 1};
    std::mt19937 random(seed);
    // Multiples of 1/1024 are exact in 16-bit float; a few tiny values exercise its subnormal range.
    std::uniform_int_distribution<int> step(-300, 300);
    // Each call advances the shared generator, so adding or moving a tensor changes the weights of
    // those after it.
    const auto values = [&](std::size_t count, double scale) {
        std::vector<float> v(count);
        for (std::size_t i = 0; i < count; ++i) {
            v[i] = static_cast<float>(step(random) / 1024.0 * scale);
        }
        if (count > 2) {
            v[1] = std::ldexp(1.0f, -20);
            v[2] = -std::ldexp(3.0f, -24);
        }
        return v;
    };
    // A real Fourier basis, rounded to 16-bit float steps, with a Hann window.
    std::vector<float> basis(static_cast<std::size_t>(2 * bins * fft));
    const double pi = std::acos(-1.0);
    for (int c = 0; c < 2 * bins; ++c) {
        // The first 129 rows are cosines and the next 129 negated sines of the same bins: row 130
        // is the sine of bin 1.
        const int k = c % bins;
        for (int n = 0; n < fft; ++n) {
            const double window = 0.5 - 0.5 * std::cos(2 * pi * n / fft);
            const double wave = c < bins ? std::cos(2 * pi * k * n / fft) : -std::sin(2 * pi * k * n / fft);
            basis[static_cast<std::size_t>(c * fft + n)] = static_cast<float>(std::round(window * wave * 1024) / 1024);
        }
    }
    model.tensors.push_back({"_model.stft.forward_basis_buffer", {fft, 1, 2 * bins}, 1, basis});
    int in = bins;
    for (int l = 0; l < 4; ++l) {
        const std::string prefix = "_model.encoder." + std::to_string(l) + ".reparam_conv.";
        // Dims run fastest first: kernel position, then input channel, then output channel.
        model.tensors.push_back({prefix + "weight", {3, in, channels}, 1,
                                 values(static_cast<std::size_t>(3 * in * channels), l == 0 ? 0.125 : 1.0)});
        model.tensors.push_back({prefix + "bias", {channels}, 0, values(static_cast<std::size_t>(channels), 1.0)});
        in = channels;
    }
    // The LSTM stacks the weights of its four gates, hence 4 * channels rows.
    const auto gates = static_cast<std::size_t>(4 * channels);
    model.tensors.push_back({"_model.decoder.rnn.weight_ih", {channels, 4 * channels}, 0, values(gates * channels, 1.0)});
    model.tensors.push_back({"_model.decoder.rnn.weight_hh", {channels, 4 * channels}, 0, values(gates * channels, 1.0)});
    model.tensors.push_back({"_model.decoder.rnn.bias_ih", {4 * channels}, 0, values(gates, 1.0)});
    model.tensors.push_back({"_model.decoder.rnn.bias_hh", {4 * channels}, 0, values(gates, 1.0)});
    model.tensors.push_back({"_model.decoder.decoder.2.weight", {channels}, 1, values(static_cast<std::size_t>(channels), 4.0)});
    // A scalar has no dims but still carries one value.
    model.tensors.push_back({"_model.decoder.decoder.2.bias", {}, 0, {0.25f}});
    return model;
}

// The reference points into the tensor list, so adding a tensor afterwards may invalidate it. An
// unknown name throws, so a misspelt one can't pass unnoticed.
TestTensor& TestVadModel::tensor(const std::string& tensorName) {
    for (TestTensor& t : tensors) {
        if (t.name == tensorName) {
            return t;
        }
    }
    throw std::out_of_range("no tensor " + tensorName);
}

std::vector<std::byte> TestVadModel::bytes() const {
    std::vector<std::byte> out;
    putInt32(out, static_cast<std::int32_t>(magic));
    putInt32(out, static_cast<std::int32_t>(name.size()));
    for (char c : name) {
        out.push_back(static_cast<std::byte>(c));
    }
    for (std::int32_t value : hyperParameters) {
        putInt32(out, value);
    }
    // The counts come from the containers themselves, but the number of values is not compared
    // with the dims.
    for (const TestTensor& t : tensors) {
        putInt32(out, static_cast<std::int32_t>(t.dims.size()));
        putInt32(out, static_cast<std::int32_t>(t.name.size()));
        putInt32(out, t.type);
        for (std::int32_t d : t.dims) {
            putInt32(out, d);
        }
        for (char c : t.name) {
            out.push_back(static_cast<std::byte>(c));
        }
        for (float v : t.values) {
            // Only type 1 is narrowed; with another type number the values still go out as 32
            // bits.
            if (t.type == 1) {
                const std::uint16_t half = floatToHalf(v);
                out.push_back(static_cast<std::byte>(half & 0xffu));
                out.push_back(static_cast<std::byte>(half >> 8));
            } else {
                std::int32_t bits = 0;
                // Copies the bit pattern, so 1.0f is written as 00 00 80 3f.
                std::memcpy(&bits, &v, sizeof bits);
                putInt32(out, bits);
            }
        }
    }
    return out;
}

}  // namespace quorix::test
