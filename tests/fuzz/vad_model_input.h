#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The model file a voice-activity fuzz input stands for. The first byte chooses: even, the rest
// is the whole file; odd, the rest is the file without its Fourier basis, which the driver appends
// as the last tensor record, sized by the file's first encoder layer (the basis alone takes 90 KB
// or more, too much for a fuzzer to make up).
namespace quorix::fuzz {

inline std::vector<std::byte> vadModelFile(const uint8_t* data, size_t size) {
    if (size == 0) return {};
    std::vector<std::byte> file(reinterpret_cast<const std::byte*>(data + 1),
                                reinterpret_cast<const std::byte*>(data + size));
    if (data[0] % 2 == 0) return file;
    const auto int32At = [&](size_t offset, int32_t& value) {
        if (offset + 4 > file.size()) return false;
        std::memcpy(&value, file.data() + offset, 4);
        return true;
    };
    // magic, name length, name, six header values, then the first layer's input channels.
    int32_t nameLength = 0;
    int32_t bins = 0;
    if (!int32At(4, nameLength) || nameLength < 0 || nameLength > 256) return file;
    if (!int32At(8 + static_cast<size_t>(nameLength) + 6 * 4, bins) || bins < 2 || bins > 290) return file;
    const std::string name = "_model.stft.forward_basis_buffer";
    const auto append = [&](int32_t value) {
        std::byte raw[4];
        std::memcpy(raw, &value, 4);
        file.insert(file.end(), raw, raw + 4);
    };
    append(3);
    append(static_cast<int32_t>(name.size()));
    append(1);  // 16-bit floats
    append(2 * (bins - 1));
    append(1);
    append(2 * bins);
    for (char c : name) file.push_back(static_cast<std::byte>(c));
    const size_t values = static_cast<size_t>(2 * (bins - 1)) * static_cast<size_t>(2 * bins);
    for (size_t i = 0; i < values; ++i) {
        const uint16_t half = i % 7 == 0 ? 0x3800 : 0;  // 0.5 every seventh value
        file.push_back(static_cast<std::byte>(half & 0xff));
        file.push_back(static_cast<std::byte>(half >> 8));
    }
    return file;
}

}  // namespace quorix::fuzz
