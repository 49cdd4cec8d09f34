#pragma once

namespace quorix {

// The knobs of the diarizer. The defaults are the configuration the application runs with.
struct DiarizationConfig {
    // Two voice embeddings at least this similar (cosine) are one voice: the value that decides
    // "same voice" when an enrolment sample meets a cluster. Within one recording the diarizer does
    // not use it: its clusters merge by a distance scaled to the recording's own spread of one voice.
    float clusteringThreshold = 0.7f;
    // Speech stretches shorter than this (seconds) are not reported as speech.
    double minSpeechDuration = 1.0;
    // Speech that a voice embedding is built from must be at least this long (seconds); shorter
    // segments take the voice of their cluster.
    double minEmbeddingSpeech = 2.0;
    // Pauses shorter than this (seconds) do not split one speaker's speech.
    double minSilenceGap = 0.5;
    // The number of speakers when known in advance; -1 works it out.
    int speakerCount = -1;
    // An embedding needs at least this many active 10 ms frames.
    int minActiveFrames = 10;
    // Worker threads for feature extraction; 0 uses every core. The result never depends on it.
    int threads = 0;
};

}  // namespace quorix
