/*
 * Opens a media file with FFmpeg, picks its best audio stream and decodes it packet by packet into
 * interleaved 16-bit stereo PCM at 44100 Hz, appended to a buffer the caller passes. open sets up
 * the demuxer and the decoder and discards every other stream. readNext reads one packet and, when
 * it belongs to the audio stream, decodes every frame it yields. Each frame passes through a
 * resampler that is built from the first frame and rebuilt only when channel count, sample format
 * or rate change.
 */
#include "server/audio/PcmFileSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <string>

#include "common/Logger.h"

namespace {

constexpr int kOutRate = 44100;
constexpr int kOutChannels = 2;
// Bytes per output sample frame: two channels of 2-byte samples, so 4.
constexpr int kBytesPerFrame = kOutChannels * 2;
// Room beyond the rate-converted length for what the resampler held back.
constexpr int64_t kSpareFrames = 256;

// "<step>: <code> (<FFmpeg's words for it>)".
std::string failure(const char* step, int err) {
    char words[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(err, words, sizeof words);
    return std::string(step) + ": " + std::to_string(err) + " (" + words + ")";
}

}  // namespace

// The packet and frame are allocated once and reused for every read; if either allocation fails,
// open reports it.
PcmFileSource::PcmFileSource() : packet_(av_packet_alloc()), frame_(av_frame_alloc()) {}

PcmFileSource::~PcmFileSource() {
    close();
    av_frame_free(&frame_);
    av_packet_free(&packet_);
}

bool PcmFileSource::open(const std::string& path) {
    // Closing first lets open be called on a source that is already open, replacing the previous
    // file.
    close();
    error_.clear();
    if (packet_ == nullptr || frame_ == nullptr) {
        error_ = "av_packet_alloc failed";
        return false;
    }
    int err = avformat_open_input(&input_, path.c_str(), nullptr, nullptr);
    if (err < 0) {
        error_ = failure("avformat_open_input failed", err);
        input_ = nullptr;
        return false;
    }
    err = avformat_find_stream_info(input_, nullptr);
    if (err < 0) {
        error_ = failure("avformat_find_stream_info failed", err);
        close();
        return false;
    }
    // Negative when the file has no audio stream; close resets it to -1.
    streamIndex_ = av_find_best_stream(input_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex_ < 0) {
        error_ = "can't find audio stream";
        close();
        return false;
    }
    // Let the demuxer skip cover art and other streams.
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        if (static_cast<int>(i) != streamIndex_) {
            input_->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    const AVStream* stream = input_->streams[streamIndex_];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) {
        error_ = "no decoder for audio codec " +
                 std::to_string(static_cast<int>(stream->codecpar->codec_id));
        close();
        return false;
    }
    decoder_ = avcodec_alloc_context3(codec);
    // An allocation failure is folded into err, so one error path reports it as ENOMEM.
    err = decoder_ == nullptr ? AVERROR(ENOMEM)
                              : avcodec_parameters_to_context(decoder_, stream->codecpar);
    if (err >= 0) {
        // Gives the decoder the stream's time base for the packets it receives.
        decoder_->pkt_timebase = stream->time_base;
        err = avcodec_open2(decoder_, codec, nullptr);
    }
    if (err < 0) {
        error_ = failure("avcodec_open2 failed", err);
        close();
        return false;
    }
    return true;
}

void PcmFileSource::close() {
    swr_free(&resampler_);
    resamplerChannels_ = 0;
    resamplerFormat_ = -1;
    resamplerRate_ = 0;
    avcodec_free_context(&decoder_);
    avformat_close_input(&input_);
    // Each free call above nulls its pointer, so close can run again on a closed source and open
    // may follow.
    streamIndex_ = -1;
}

PcmFileSource::ReadStatus PcmFileSource::readNext(MyBuffer& pcm) {
    // A read error is treated the same as the end of the file.
    if (input_ == nullptr || av_read_frame(input_, packet_) < 0) {
        return ReadStatus::EndOfStream;
    }
    int bytes = 0;
    // Packets of other streams are dropped without decoding and count as Appended with 0 bytes.
    if (packet_->stream_index == streamIndex_) {
        bytes = decodePacket(packet_, pcm);
    }
    av_packet_unref(packet_);
    // A packet that adds 0 bytes, because the decoder needs more input, is still Appended.
    return bytes < 0 ? ReadStatus::Undecodable : ReadStatus::Appended;
}

int PcmFileSource::decodePacket(AVPacket* packet, MyBuffer& pcm) {
    int err = avcodec_send_packet(decoder_, packet);
    if (err < 0) {
        gLogger().warn("audio packet does not decode: %d", err);
        return -1;
    }
    int bytes = 0;
    // Every frame the packet yields is taken out, even after a failure, so
    // that the decoder accepts the next packet.
    while ((err = avcodec_receive_frame(decoder_, frame_)) >= 0) {
        if (bytes >= 0) {
            int converted = convertFrame(frame_, pcm);
            bytes = converted < 0 ? -1 : bytes + converted;
        }
        av_frame_unref(frame_);
    }
    // EAGAIN means the decoder wants the next packet and EOF that it has been drained; any other
    // code fails the packet.
    if (err != AVERROR(EAGAIN) && err != AVERROR_EOF) {
        gLogger().warn("audio packet does not decode: %d", err);
        return -1;
    }
    return bytes;
}

int PcmFileSource::convertFrame(const AVFrame* frame, MyBuffer& pcm) {
    if (frame->nb_samples <= 0) {
        return 0;
    }
    if (frame->sample_rate <= 0 || !prepareResampler(frame)) {
        return -1;
    }
    // Room for the frame at the output rate plus spare: 1024 samples at 48000 Hz give 1024 * 44100
    // / 48000 = 940, plus 256 = 1196 frames, or 4784 bytes.
    int64_t capacity =
        static_cast<int64_t>(frame->nb_samples) * kOutRate / frame->sample_rate + kSpareFrames;
    uint8_t* out = scratch_.scratchArea(static_cast<size_t>(capacity) * kBytesPerFrame);
    // swr_convert can also return samples held back from earlier frames; the spare room absorbs
    // them.
    int converted =
        swr_convert(resampler_, &out, static_cast<int>(capacity),
                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0) {
        gLogger().error("swr_convert failed: %d", converted);
        return -1;
    }
    // converted counts sample frames, so the bytes are converted times 4.
    pcm.appendBuffer(out, static_cast<size_t>(converted) * kBytesPerFrame);
    return converted * kBytesPerFrame;
}

bool PcmFileSource::prepareResampler(const AVFrame* frame) {
    const int channels = frame->ch_layout.nb_channels;
    // A frame with the same channels, format and rate as the last one keeps the current resampler.
    if (resampler_ != nullptr && channels == resamplerChannels_ &&
        frame->format == resamplerFormat_ && frame->sample_rate == resamplerRate_) {
        return true;
    }
    // A frame with no channels gets no resampler, so its conversion fails.
    if (channels <= 0) {
        return false;
    }
    // Set up from the first frame and kept; only a file whose format changes
    // midway gets a new one, since the old one would misread its samples.
    if (resampler_ != nullptr) {
        gLogger().log("audio format changed midway, resampler rebuilt");
        swr_free(&resampler_);
    }
    AVChannelLayout inLayout{};
    // A layout without a known order is replaced by the default layout for its channel count.
    if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_copy(&inLayout, &frame->ch_layout);
    } else {
        av_channel_layout_default(&inLayout, channels);
    }
    AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_STEREO;
    int err = swr_alloc_set_opts2(&resampler_, &outLayout, AV_SAMPLE_FMT_S16, kOutRate, &inLayout,
                                  static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                  nullptr);
    // inLayout is needed only for the set-up call; uninit frees what the copy allocated.
    av_channel_layout_uninit(&inLayout);
    if (err >= 0 && channels == 1) {
        // Mono goes to both sides at full level, not the -3 dB of the default mix.
        const double unity[kOutChannels] = {1.0, 1.0};
        // The matrix has one row per output channel with a stride of 1, so each row holds the gain
        // of the single mono input.
        err = swr_set_matrix(resampler_, unity, 1);
    }
    if (err >= 0) {
        err = swr_init(resampler_);
    }
    // On failure the half-built resampler is freed, so the next frame tries a fresh set-up.
    if (err < 0) {
        gLogger().error("audio resampler set-up failed: %d", err);
        swr_free(&resampler_);
        return false;
    }
    // Recorded only after swr_init succeeds, so a failed set-up never satisfies the fast path.
    resamplerChannels_ = channels;
    resamplerFormat_ = frame->format;
    resamplerRate_ = frame->sample_rate;
    return true;
}
