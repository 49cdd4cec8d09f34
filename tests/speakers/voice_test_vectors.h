#pragma once

#include "model/speaker.h"
#include "model/voice_embedding.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace quorix::test {

// Vectors built from orthonormal axes, so every cosine against the query (axis 0) is exact.

inline std::vector<float> axis(int index, float length = 1.0f) {
    std::vector<float> values(256, 0.0f);
    values[static_cast<size_t>(index)] = length;
    return values;
}

// The query every table decides: the first axis.
inline std::vector<float> query() { return axis(0); }

// A unit vector whose cosine with axis `mainAxis` (the query by default) is exactly `cosine`:
// `cosine` on that axis and the rest on `residualAxis`, tuned so the single-precision sum of
// squares is exactly 1 (normalising leaves it unchanged).
inline std::vector<float> voiceAt(float cosine, int residualAxis, int mainAxis = 0) {
    std::vector<float> values = axis(mainAxis, cosine);
    float rest = std::sqrt(1.0f - cosine * cosine);
    for (int step = 0; step < 64 && cosine * cosine + rest * rest != 1.0f; ++step) {
        rest = std::nextafter(rest, cosine * cosine + rest * rest < 1.0f ? 2.0f : 0.0f);
    }
    EXPECT_EQ(cosine * cosine + rest * rest, 1.0f) << "no exact unit vector at cosine " << cosine;
    values[static_cast<size_t>(residualAxis)] = rest;
    return values;
}

inline QByteArray blob(const std::vector<float>& values) { return encodeEmbedding(values); }

// A speaker whose samples lie at the given cosines from the query, each on an axis of its own
// starting at `firstAxis` (so the speakers of one library never share an axis).
inline std::shared_ptr<Speaker> speakerWithSamples(const QString& name, const std::vector<float>& cosines,
                                                   int firstAxis, bool isCurrentUser = false) {
    auto speaker = Speaker::create(name, isCurrentUser);
    QList<QByteArray> samples;
    for (size_t i = 0; i < cosines.size(); ++i) samples.append(blob(voiceAt(cosines[i], firstAxis + static_cast<int>(i))));
    speaker->setEmbeddings(samples);
    speaker->setSampleCount(samples.size());
    return speaker;
}

inline std::vector<float> unitOf(const QByteArray& bytes) {
    auto values = decodeEmbedding(bytes);
    EXPECT_TRUE(values.has_value());
    return values.value_or(std::vector<float>{});
}

}  // namespace quorix::test
