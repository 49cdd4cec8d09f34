#pragma once

#include "platform/audio/audio_types.h"
#include "platform/audio/pulse_connection.h"

#include <QString>

#include <optional>
#include <vector>

namespace quorix::pulse {

struct ServerNames {
    QString defaultSource;
    QString defaultSink;
};

struct DeviceInfo {
    std::uint32_t index = PA_INVALID_INDEX;
    QString name;
    QString description;
    AudioStreamFormat format;
    bool isMonitor = false;
    std::uint32_t ownerModule = PA_INVALID_INDEX;
    QString monitorSourceName;
};

struct PlaybackStreamInfo {
    std::uint32_t index = PA_INVALID_INDEX;
    std::uint32_t sink = PA_INVALID_INDEX;
    std::int64_t processId = -1;
    bool corked = false;
};

// Blocking queries on a connection; never call them on its loop thread.
std::optional<ServerNames> serverNames(PulseConnection& connection);
std::optional<DeviceInfo> sourceByName(PulseConnection& connection, const QString& name);
std::optional<DeviceInfo> sourceByIndex(PulseConnection& connection, std::uint32_t index, bool* missing);
std::optional<std::vector<DeviceInfo>> sources(PulseConnection& connection);
// The default source when it is a real input. None when it cannot be read, when there is none, or
// when it is the monitor of an output: the server falls back to one when the last microphone goes
// away, and recording it would take the far side for the local user.
std::optional<DeviceInfo> defaultInputSource(PulseConnection& connection);
std::optional<DeviceInfo> sinkByName(PulseConnection& connection, const QString& name);
std::optional<DeviceInfo> sinkByIndex(PulseConnection& connection, std::uint32_t index);
std::optional<std::vector<DeviceInfo>> sinks(PulseConnection& connection);
std::optional<std::vector<PlaybackStreamInfo>> playbackStreams(PulseConnection& connection);
// Loads a module; its index, or nothing with the status in `status`.
std::optional<std::uint32_t> loadModule(PulseConnection& connection, const QString& name,
                                        const QString& arguments, AudioStatus* status);
AudioStatus unloadModule(PulseConnection& connection, std::uint32_t index);

}  // namespace quorix::pulse
