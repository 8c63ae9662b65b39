#include "server/audio/AudioFileStream.h"

#include <cstring>

#include "common/Logger.h"

AudioFileStream::AudioFileStream(AudioEventFn eventCallback, void* user, PacingClock& clock)
    : eventCallback_(eventCallback), user_(user), player_(clock) {}

AudioFileStream::~AudioFileStream() {
    close();
}

bool AudioFileStream::open(const std::string& path, Pacing pacing) {
    if (source_.isOpen()) {
        gLogger().error("audio stream already open");
        openError_ = "already open";
        return false;
    }
    if (!source_.open(path)) {
        openError_ = source_.error();
        return false;
    }
    if (!encoder_.open()) {
        openError_ = "the AAC encoder did not open";
        source_.close();
        return false;
    }
    openError_.clear();
    endOfStream_ = false;
    encodedAny_ = false;
    if (pacing == Pacing::Player) {
        player_.init(&AudioFileStream::pullThunk, this);
        player_.start();
    }
    return true;
}

void AudioFileStream::close() {
    // Refused on the pacing thread; the decoder and encoder stay until a
    // close from another thread has waited for it.
    if (!player_.stop()) {
        return;
    }
    pcm_.resetBuffer();
    source_.close();
    encoder_.close();
}

int AudioFileStream::pullThunk(uint8_t* block, int length, void* self) {
    return static_cast<AudioFileStream*>(self)->pullPcm(block, length);
}

int AudioFileStream::pullPcm(uint8_t* block, int length) {
    if (!source_.isOpen() || length <= 0) {
        return 0;
    }
    const size_t want = static_cast<size_t>(length);
    size_t n = 0;
    if (!endOfStream_) {
        n = pcm_.takeData(block, want);
    }
    // Packets are read only while the block is short, so pcm_ never holds
    // more than the rest of one packet.
    while (n < want && !endOfStream_) {
        PcmFileSource::ReadStatus status = source_.readNext(pcm_);
        if (status == PcmFileSource::ReadStatus::EndOfStream) {
            endOfStream_ = true;
        } else if (status == PcmFileSource::ReadStatus::Undecodable) {
            // The block goes out with silence in place of the bad packet.
            break;
        } else {
            n += pcm_.takeData(block + n, want - n);
        }
    }
    std::memset(block + n, 0, want - n);
    if (!endOfStream_) {
        return encodePcm(block, length);
    }
    // The block in which the file ended is not sent.
    int flushed = encodePcm(block, 0);
    raise(AudioEvent::EndOfFile, nullptr, 0);
    return flushed;
}

int AudioFileStream::encodePcm(const uint8_t* block, int length) {
    auto sink = [this](const uint8_t* data, int size) { raise(AudioEvent::Packet, data, size); };
    if (length == 0) {
        // Nothing fed, nothing to drain: a flush would send only the
        // encoder's start-up silence, as if the file had sound.
        return encodedAny_ ? encoder_.flush(sink) : 0;
    }
    const int frames = length / PcmPlayer::kBytesPerFrame;
    const int frameSize = encoder_.frameLength();
    if (frameSize <= 0 || frames < frameSize) {
        return 0;
    }
    // Only whole encoder frames; a remainder would be dropped.
    const int whole = frames / frameSize * frameSize;
    encodedAny_ = true;
    return encoder_.encode(reinterpret_cast<const int16_t*>(block), whole, sink);
}

void AudioFileStream::raise(AudioEvent event, const uint8_t* data, int length) {
    if (eventCallback_ != nullptr) {
        eventCallback_(event, data, length, user_);
    }
}
