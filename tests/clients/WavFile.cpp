/*
 * Reads a RIFF/WAVE file into float samples for each channel. It walks the chunks in order, reads
 * channels, rate and bit depth from "fmt ", and converts the first "data" chunk. Only 16-bit mono
 * or stereo is accepted, and mono is copied into both channels.
 */
#include "tests/clients/WavFile.h"

#include <cstdint>
#include <cstring>

#include "tests/support/FileText.h"

namespace {

uint32_t u32(const std::string& b, size_t at) {
    // Little-endian; each byte goes through uint8_t so that bytes above 0x7F do not sign-extend.
    // Bytes at through at+3 must exist.
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint16_t u16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}

}  // namespace

bool readWav(const std::string& path, WavAudio& out) {
    const std::string b = readFile(path);
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
        return false;
    }
    int bits = 0;
    size_t at = 12;
    // Every chunk has an 8-byte header of a four-letter id and a 32-bit size.
    while (at + 8 <= b.size()) {
        const std::string id = b.substr(at, 4);
        const size_t size = u32(b, at + 4);
        const size_t body = at + 8;
        if (id == "fmt " && body + 16 <= b.size()) {
            out.channels = u16(b, body + 2);
            out.rate = static_cast<int>(u32(b, body + 4));
            bits = u16(b, body + 14);
        } else if (id == "data") {
            // A data chunk that comes before fmt leaves bits at 0 and fails here.
            if (bits != 16 || out.channels < 1 || out.channels > 2) {
                return false;
            }
            // A size larger than the bytes present is cut to what the file holds.
            const size_t bytes = std::min(size, b.size() - body);
            const size_t frames = bytes / (2 * static_cast<size_t>(out.channels));
            for (size_t i = 0; i < frames; ++i) {
                int16_t l;
                int16_t r;
                std::memcpy(&l, b.data() + body + i * 2 * out.channels, 2);
                // For mono, (channels-1)*2 is 0, so r reads the same sample as l; for stereo,
                // frame i starts at body+4i with right at +2.
                std::memcpy(&r, b.data() + body + i * 2 * out.channels + (out.channels - 1) * 2, 2);
                // Dividing by 32768 maps -32768..32767 onto -1 up to just under 1.
                out.left.push_back(l / 32768.0f);
                out.right.push_back(r / 32768.0f);
            }
            return true;
        }
        // Chunks of odd size carry a pad byte, so a size of 7 puts the next chunk at body+8.
        at = body + size + (size & 1);
    }
    return false;
}
