/*
 * Turns audio samples into a normalised log-mel matrix. The constructor records where each filter
 * is non-zero, and compute then takes each frame through windowing, the FFT, the power spectrum
 * and those bin ranges. Scaling runs last because its floor depends on the loudest value of the
 * whole signal. The buffers and the plan are local to each compute call, so calls share only the
 * mutex around planning and plan destruction.
 */
#include "engine/whisper/mel_spectrogram.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

namespace quorix::whisper {

namespace {

// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};
struct PlanDestroy {
    void operator()(fftwf_plan_s* p) const {
        std::lock_guard lock(plannerMutex());
        fftwf_destroy_plan(p);
    }
};

// Reflect padding at index i of a signal of length n (n >= 2), as numpy/torch "reflect" does.
size_t reflectIndex(long long i, long long n) {
    // Folding by the period also covers indices more than one reflection away. With n = 5 the
    // period is 8: i = -2 becomes 6 and then 2, and i = 5 becomes 3.
    const long long period = 2 * (n - 1);
    long long j = i % period;
    if (j < 0) j += period;
    if (j >= n) j = period - j;
    return static_cast<size_t>(j);
}

}  // namespace

MelSpectrogram::MelSpectrogram(std::vector<float> filters, int nMels) : filters_(std::move(filters)), nMels_(nMels) {
    // Each filter is non-zero over a few bins only: remember where.
    for (int m = 0; m < nMels_; ++m) {
        const float* filter = filters_.data() + static_cast<size_t>(m) * kBins;
        int first = 0;
        while (first < kBins && filter[first] == 0.0f) ++first;
        // An all-zero filter leaves first at kBins, so its range is empty and its sum stays 0.
        int last = kBins;
        while (last > first && filter[last - 1] == 0.0f) --last;
        support_.emplace_back(first, last);
    }
}

std::vector<float> MelSpectrogram::compute(std::span<const float> samples, size_t trailingZeros) const {
    const size_t total = samples.size() + trailingZeros;
    const size_t frames = total / kHop;
    std::vector<float> mel(static_cast<size_t>(nMels_) * frames, 0.0f);
    if (frames == 0) return mel;

    auto sampleAt = [&](size_t j) { return j < samples.size() ? samples[j] : 0.0f; };
    const long long n = static_cast<long long>(total);

    std::unique_ptr<float, FftwFree> input(static_cast<float*>(fftwf_malloc(sizeof(float) * kFftSize)));
    std::unique_ptr<fftwf_complex, FftwFree> output(
        static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kBins)));
    // Declared after the buffers so that it is destroyed before they are freed.
    std::unique_ptr<fftwf_plan_s, PlanDestroy> plan;
    {
        std::lock_guard lock(plannerMutex());
        // The plan is bound to these two buffers, so every frame must refill the same input before
        // executing it.
        plan.reset(fftwf_plan_dft_r2c_1d(kFftSize, input.get(), output.get(), FFTW_ESTIMATE));
    }

    float window[kFftSize];
    for (int k = 0; k < kFftSize; ++k) {
        window[k] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / kFftSize));
    }

    float power[kBins];
    for (size_t f = 0; f < frames; ++f) {
        // Frame f is centred on sample f * 160: frame 0 starts at -200, and reflection supplies
        // the samples before the signal.
        const long long start = static_cast<long long>(f * kHop) - kFftSize / 2;
        for (int k = 0; k < kFftSize; ++k) {
            const long long i = start + k;
            const float value = n >= 2 ? sampleAt(reflectIndex(i, n)) : sampleAt(0);
            input.get()[k] = value * window[k];
        }
        fftwf_execute(plan.get());
        for (int b = 0; b < kBins; ++b) {
            const float re = output.get()[b][0];
            const float im = output.get()[b][1];
            power[b] = re * re + im * im;
        }
        for (int m = 0; m < nMels_; ++m) {
            const float* filter = filters_.data() + static_cast<size_t>(m) * kBins;
            double sum = 0.0;
            for (int b = support_[static_cast<size_t>(m)].first; b < support_[static_cast<size_t>(m)].second; ++b) {
                sum += static_cast<double>(filter[b]) * power[b];
            }
            mel[static_cast<size_t>(m) * frames + f] = static_cast<float>(sum);
        }
    }

    float maximum = -1e30f;
    for (float& v : mel) {
        v = std::log10(std::max(v, 1e-10f));
        maximum = std::max(maximum, v);
    }
    // With a maximum of 1 the floor is -7, so the output runs from -0.75 to 1.25.
    const float floor = maximum - 8.0f;
    for (float& v : mel) v = (std::max(v, floor) + 4.0f) / 4.0f;
    return mel;
}

}  // namespace quorix::whisper
