/*
 * Tests AudioFileStream by generating small sound files once with ffmpeg, opening them, and
 * pulling PCM blocks through pullPcm while a Recorder collects the Packet and EndOfFile events the
 * stream raises. Most tests use Manual pacing and pull on the test thread: pullOnce keeps only
 * what one pull raised, and pullToEnd repeats it until the first EndOfFile. The sound tests decode
 * the collected packets with the test AAC decoder and compare level, frequency and samples with
 * what the ffmpeg recipe wrote. The paced tests use a FakeClock so the player's own thread runs
 * through a file without waiting.
 */
#include "server/audio/AudioFileStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "tests/audio/AacTestDecoder.h"
#include "tests/audio/FakeClock.h"
#include "tests/audio/TestMedia.h"

namespace {

// One pull asks for one block; the tests count a block as 4096 frames, which is eight packets of
// frameLength() 512.
constexpr int kBlock = PcmPlayer::kBlockBytes;
constexpr int kLag = 512;  // the AAC decoder's output lags its input by this much

// Every file the tests play, made once per test program on first use.
const std::string& media(const std::string& name) {
    // Static, so the generated files stay on disk for every test in the program.
    static TempDir dir;
    static const std::map<std::string, std::string> recipes = {
        {"tone.mp3",
         "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*1000*t):s=22050:d=2' -ac 1 -c:a libmp3lame -b:a 64k"},
        {"stereo.wav",
         "-f lavfi -i 'aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*1320*t):s=44100:d=1' "
         "-c:a pcm_s16le"},
        {"short.wav",
         "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*600*t):s=44100:d=0.5' -ac 2 -c:a pcm_s16le"},
        {"still.png", "-f lavfi -i color=c=blue:s=16x16 -frames:v 1"},
        {"blip.wav", "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*600*t):s=44100:d=0.05' -c:a pcm_s16le"},
        {"empty.wav", "-f lavfi -i anullsrc=r=44100:cl=stereo -t 0 -c:a pcm_s16le"},
    };
    // Caches each path, an empty one included, so a recipe ffmpeg cannot make is not retried,
    // while the EXPECT below still reports every use of it.
    static std::map<std::string, std::string> made;
    auto it = made.find(name);
    if (it == made.end()) {
        // recipes.at throws std::out_of_range for a name that has no recipe.
        it = made.emplace(name, makeMedia(dir, name, recipes.at(name))).first;
    }
    EXPECT_FALSE(it->second.empty()) << "ffmpeg could not make " << name;
    return it->second;
}

// Collects what an AudioFileStream raises, from whichever thread raises it.
struct Recorder {
    // Guards events and packets, which the player thread and the test thread both touch in the
    // paced tests.
    std::mutex mutex;
    std::vector<AudioEvent> events;
    std::vector<std::vector<uint8_t>> packets;
    // Atomic, so waiting loops can poll it without taking the mutex.
    std::atomic<int> endOfFiles{0};

    // A plain function with a user pointer, as the stream's callback takes; every event that is
    // not a Packet is counted as an end of file.
    static void onEvent(AudioEvent event, const uint8_t* data, int length, void* user) {
        auto* self = static_cast<Recorder*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back(event);
        if (event == AudioEvent::Packet) {
            // The packet bytes are copied so that they can be decoded after the pulls are over.
            self->packets.emplace_back(data, data + length);
        } else {
            self->endOfFiles.fetch_add(1);
        }
    }

    size_t eventCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
};

// One pull and what it raised.
struct Pull {
    int returned;
    std::vector<AudioEvent> events;
    int packetBytes;
};

Pull pullOnce(AudioFileStream& audio, Recorder& rec) {
    std::vector<uint8_t> block(kBlock, 0xAB);
    size_t eventsBefore;
    size_t packetsBefore;
    {
        std::lock_guard<std::mutex> lock(rec.mutex);
        eventsBefore = rec.events.size();
        packetsBefore = rec.packets.size();
    }
    // The tests compare returned with packetBytes, the bytes of the packets this pull raised.
    Pull pull{audio.pullPcm(block.data(), kBlock), {}, 0};
    std::lock_guard<std::mutex> lock(rec.mutex);
    pull.events.assign(rec.events.begin() + static_cast<std::ptrdiff_t>(eventsBefore),
                       rec.events.end());
    for (size_t i = packetsBefore; i < rec.packets.size(); ++i) {
        pull.packetBytes += static_cast<int>(rec.packets[i].size());
    }
    return pull;
}

int packetsIn(const Pull& pull) {
    return static_cast<int>(std::count(pull.events.begin(), pull.events.end(), AudioEvent::Packet));
}

// Pulls until EndOfFile; returns every pull, the last one holding the flush.
std::vector<Pull> pullToEnd(AudioFileStream& audio, Recorder& rec) {
    std::vector<Pull> pulls;
    // The 1000-pull cap ends the loop for a stream that never raises EndOfFile, so the test fails
    // instead of hanging.
    while (rec.endOfFiles.load() == 0 && pulls.size() < 1000) {
        pulls.push_back(pullOnce(audio, rec));
    }
    return pulls;
}

double rms(const std::vector<float>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) {
        sum += static_cast<double>(s[i]) * s[i];
    }
    // An empty range divides zero by zero and gives NaN; every caller passes a range of at least
    // 441 samples.
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Frequency from upward zero crossings, which is plenty for a pure tone.
double toneFrequency(const std::vector<float>& s, size_t from, size_t to) {
    size_t first = 0;
    size_t last = 0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (crossings == 0) {
                first = i;
            }
            last = i;
            ++crossings;
        }
    }
    // The first and last crossings span crossings-1 periods: 11 crossings across 441 samples give
    // 10 * 44100 / 441 = 1000 Hz. Fewer than two crossings give 0, and the rate is always taken as
    // 44100.
    return crossings < 2 ? 0 : (crossings - 1) * 44100.0 / static_cast<double>(last - first);
}

double decibels(double ratio) {
    // A ratio of 1 gives 0 dB, and 0.5 gives about -6.02 dB.
    return 20 * std::log10(ratio);
}

}  // namespace

// The owner logs why, with what it knows of the file; the stream itself stays quiet.
TEST(AudioFileStreamOpen, FailuresAreReportedAndNothingIsRaised) {
    TempDir dir;
    const std::string textFile = dir.file("notes.mp3");
    // A text file under an .mp3 name, so the file name alone cannot get it opened.
    ASSERT_EQ(0, std::system(("echo 'not a sound' > '" + textFile + "'").c_str()));
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.file("missing.mp3"), "avformat_open_input failed: -2 (No such file or directory)"},
        {textFile, "avformat_open_input failed: "},
        {media("still.png"), "can't find audio stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Recorder rec;
        AudioFileStream audio(&Recorder::onEvent, &rec);
        testing::internal::CaptureStdout();
        bool opened = audio.open(c.path);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(opened);
        EXPECT_FALSE(audio.isOpen());
        // rfind with position 0 returns 0 only when openError starts with the reason; the text
        // file's reason ends at ": ", so any error number matches.
        EXPECT_EQ(0u, audio.openError().rfind(c.reason, 0)) << audio.openError();
        EXPECT_EQ("", log);
        EXPECT_FALSE(audio.player().running());
        std::vector<uint8_t> block(kBlock);
        EXPECT_EQ(0, audio.pullPcm(block.data(), kBlock));
        audio.close();
        EXPECT_EQ(0u, rec.eventCount());
    }
}

TEST(AudioFileStreamOpen, ReportsTheFixedStreamFormatAndClosesTwice) {
    Recorder rec;
    AudioFileStream audio(&Recorder::onEvent, &rec);
    ASSERT_TRUE(audio.open(media("stereo.wav"), AudioFileStream::Pacing::Manual));
    EXPECT_TRUE(audio.isOpen());
    EXPECT_FALSE(audio.player().running());
    EXPECT_EQ((std::vector<uint8_t>{0xBA, 0x11, 0x00}), audio.audioSpecificConfig());
    EXPECT_EQ(512, audio.frameLength());
    // A second open of a stream that is already open fails, and the first stays usable.
    EXPECT_FALSE(audio.open(media("stereo.wav"), AudioFileStream::Pacing::Manual));
    audio.close();
    audio.close();
    EXPECT_FALSE(audio.isOpen());
    std::vector<uint8_t> block(kBlock);
    EXPECT_EQ(0, audio.pullPcm(block.data(), kBlock));
    EXPECT_EQ(0u, rec.eventCount());
}

TEST(AudioFileStreamPull, EveryFullBlockGivesEightPackets) {
    for (const char* name : {"tone.mp3", "stereo.wav"}) {
        SCOPED_TRACE(name);
        Recorder rec;
        AudioFileStream audio(&Recorder::onEvent, &rec);
        ASSERT_TRUE(audio.open(media(name), AudioFileStream::Pacing::Manual));
        std::vector<Pull> pulls = pullToEnd(audio, rec);
        ASSERT_GT(pulls.size(), 5u);
        int packets = 0;
        int bytes = 0;
        // The last pull is left out: it holds the flush and the EndOfFile, not a full block.
        for (size_t i = 0; i + 1 < pulls.size(); ++i) {
            EXPECT_EQ(8, packetsIn(pulls[i])) << "pull " << i;
            EXPECT_EQ(pulls[i].packetBytes, pulls[i].returned);
            packets += packetsIn(pulls[i]);
            bytes += pulls[i].returned;
        }
        // 96000 bit/s at 44100 / 512 packets a second: about 139.3 bytes each.
        EXPECT_NEAR(96000.0 / 8 / (44100.0 / 512), static_cast<double>(bytes) / packets, 3.0);
    }
}

TEST(AudioFileStreamPull, EndOfFileFlushesOnceThenRepeatsOnEveryPull) {
    Recorder rec;
    AudioFileStream audio(&Recorder::onEvent, &rec);
    ASSERT_TRUE(audio.open(media("short.wav"), AudioFileStream::Pacing::Manual));
    // 22050 frames: five full blocks; the sixth meets the end and is not sent.
    std::vector<Pull> pulls = pullToEnd(audio, rec);
    ASSERT_EQ(6u, pulls.size());
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(8, packetsIn(pulls[i]));
    }
    const Pull& last = pulls.back();
    ASSERT_GE(last.events.size(), 2u);
    EXPECT_EQ(AudioEvent::EndOfFile, last.events.back());
    // Every event of the last pull but its final EndOfFile is a Packet of the flush.
    EXPECT_EQ(static_cast<int>(last.events.size()) - 1, packetsIn(last));
    EXPECT_EQ(last.packetBytes, last.returned);
    // Once ended, each later pull returns 0 and raises a single EndOfFile.
    for (int i = 0; i < 3; ++i) {
        Pull again = pullOnce(audio, rec);
        EXPECT_EQ(0, again.returned);
        EXPECT_EQ(std::vector<AudioEvent>{AudioEvent::EndOfFile}, again.events);
    }
    // What was sent decodes to the five blocks the encoder was given.
    DecodedPcm pcm;
    ASSERT_TRUE(decodeAac(audio.audioSpecificConfig(), rec.packets, pcm));
    // At least 5 * 4096 = 20480 frames; the flushed packets can add more.
    EXPECT_GE(pcm.left.size(), 5u * 4096);
}

// Its owner tells such a file from one that plays: no packet comes before the end.
TEST(AudioFileStreamPull, FileShorterThanABlockRaisesOnlyEndOfFile) {
    // empty.wav has no frames and blip.wav 0.05 * 44100 = 2205, fewer than a block's 4096, so
    // neither gets a packet, not even from the flush.
    for (const char* name : {"empty.wav", "blip.wav"}) {
        SCOPED_TRACE(name);
        Recorder rec;
        AudioFileStream audio(&Recorder::onEvent, &rec);
        ASSERT_TRUE(audio.open(media(name), AudioFileStream::Pacing::Manual));
        for (int i = 0; i < 3; ++i) {
            Pull pull = pullOnce(audio, rec);
            EXPECT_EQ(0, pull.returned);
            EXPECT_EQ(std::vector<AudioEvent>{AudioEvent::EndOfFile}, pull.events);
        }
    }
}

TEST(AudioFileStreamSound, MonoMp3ComesOutAsItsToneAtFullLevelOnBothSides) {
    Recorder rec;
    AudioFileStream audio(&Recorder::onEvent, &rec);
    ASSERT_TRUE(audio.open(media("tone.mp3"), AudioFileStream::Pacing::Manual));
    pullToEnd(audio, rec);
    DecodedPcm pcm;
    ASSERT_TRUE(decodeAac(audio.audioSpecificConfig(), rec.packets, pcm));
    // Two seconds at 44100 less the block the end fell in.
    ASSERT_GT(pcm.left.size(), 80000u);
    // One block is left out at each end, so the checks cover only the steady middle.
    const size_t from = 4096;
    const size_t to = pcm.left.size() - 4096;
    for (const std::vector<float>* side : {&pcm.left, &pcm.right}) {
        EXPECT_NEAR(1000.0, toneFrequency(*side, from, to), 5.0);
        // Written at amplitude 0.5; the default mono mix would give 3 dB less.
        EXPECT_NEAR(0.0, decibels(rms(*side, from, to) * std::sqrt(2.0) / 0.5), 1.0);
        // No gaps: every 10 ms keeps the level.
        for (size_t at = from; at + 441 <= to; at += 441) {
            // 441 samples are 10 ms at 44100; the tone's RMS of about 0.354 must stay above 0.2 in
            // every window.
            ASSERT_GT(rms(*side, at, at + 441), 0.2) << "quiet at sample " << at;
        }
    }
}

TEST(AudioFileStreamSound, StereoWavKeepsItsSidesAndEverySample) {
    Recorder rec;
    AudioFileStream audio(&Recorder::onEvent, &rec);
    ASSERT_TRUE(audio.open(media("stereo.wav"), AudioFileStream::Pacing::Manual));
    pullToEnd(audio, rec);
    DecodedPcm pcm;
    ASSERT_TRUE(decodeAac(audio.audioSpecificConfig(), rec.packets, pcm));
    // Each packet decodes to exactly 512 frames, so the counts match only when no packet is lost
    // or doubled.
    ASSERT_EQ(rec.packets.size() * 512, pcm.left.size());
    // Ten full blocks of the 44100 frames are sent.
    ASSERT_GE(pcm.left.size(), 10u * 4096);
    struct Side {
        const std::vector<float>* samples;
        double frequency;
    } sides[] = {{&pcm.left, 440.0}, {&pcm.right, 1320.0}};
    const double kPi = std::acos(-1.0);
    for (const Side& side : sides) {
        SCOPED_TRACE(side.frequency);
        // Sample for sample against the source, shifted by the decoder's lag:
        // a dropped, doubled or silenced stretch would show as a large error.
        double error = 0;
        size_t count = 0;
        // From 2048, so i - kLag never goes below zero, up to the end of the tenth full block.
        for (size_t i = 2048; i < 10u * 4096; ++i) {
            double expected = 0.4 * std::sin(2 * kPi * side.frequency * (i - kLag) / 44100.0);
            double diff = (*side.samples)[i] - expected;
            error += diff * diff;
            ++count;
        }
        // The signal's RMS 0.4 / √2 ≈ 0.283 over the error's RMS; 40 dB needs an error RMS below
        // about 0.00283.
        double snr = decibels(0.4 / std::sqrt(2.0) / std::sqrt(error / count));
        EXPECT_GT(snr, 40.0);
    }
}

TEST(AudioFileStreamSound, DamagedPacketsBecomeSilenceAndTheStreamGoesOn) {
    TempDir dir;
    const std::string damaged = dir.file("damaged.mp3");
    std::filesystem::copy_file(media("tone.mp3"), damaged);
    {
        // Scramble a stretch in the middle of the file, a few frames long.
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        // A fixed seed, so the same bytes are damaged on every run.
        std::mt19937 random(7);
        // Overwrites 600 bytes starting at offset 6000 of the copy.
        file.seekp(6000);
        for (int i = 0; i < 600; ++i) {
            file.put(static_cast<char>(random() & 0xFF));
        }
    }
    Recorder rec;
    AudioFileStream audio(&Recorder::onEvent, &rec);
    ASSERT_TRUE(audio.open(damaged, AudioFileStream::Pacing::Manual));
    testing::internal::CaptureStdout();
    std::vector<Pull> pulls = pullToEnd(audio, rec);
    std::string log = testing::internal::GetCapturedStdout();
    // The stream logs a packet it cannot decode and goes on pulling.
    EXPECT_NE(std::string::npos, log.find("audio packet does not decode")) << log;
    ASSERT_GT(pulls.size(), 15u);
    for (size_t i = 0; i + 1 < pulls.size(); ++i) {
        // Damage must not change the rhythm: each full block still gives eight packets.
        EXPECT_EQ(8, packetsIn(pulls[i])) << "pull " << i;
    }
    DecodedPcm pcm;
    ASSERT_TRUE(decodeAac(audio.audioSpecificConfig(), rec.packets, pcm));
    // A silent stretch where the damage was, and the tone after it.
    double quietest = 1;
    // Only the first half is searched, in 10 ms windows after the first block, since the damage
    // lies early in the file.
    for (size_t at = 4096; at + 441 <= pcm.left.size() / 2; at += 441) {
        quietest = std::min(quietest, rms(pcm.left, at, at + 441));
    }
    EXPECT_LT(quietest, 0.01);
    const size_t end = pcm.left.size() - 4096;
    // The last 22050 samples, half a second, before the final block must carry the 1000 Hz tone
    // again.
    EXPECT_NEAR(1000.0, toneFrequency(pcm.left, end - 22050, end), 5.0);
}

TEST(AudioFileStreamPaced, PlayerPullsOnItsOwnThreadUntilClosed) {
    FakeClock clock;
    Recorder rec;
    AudioFileStream audio(&Recorder::onEvent, &rec, clock);
    testing::internal::CaptureStdout();
    // Opened without Manual pacing, the player runs and pulls on its own thread.
    ASSERT_TRUE(audio.open(media("short.wav")));
    EXPECT_TRUE(audio.player().running());
    // The fake clock never waits: the player runs through the file at once
    // and then raises EndOfFile on every pull.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for three EndOfFile events, or at most 30 seconds of real time.
    while (rec.endOfFiles.load() < 3 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    audio.close();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("pcm player inited falied, use fake proc")) << log;
    EXPECT_FALSE(audio.player().running());
    ASSERT_GE(rec.endOfFiles.load(), 3);
    std::lock_guard<std::mutex> lock(rec.mutex);
    size_t firstEnd =
        std::find(rec.events.begin(), rec.events.end(), AudioEvent::EndOfFile) - rec.events.begin();
    // short.wav gives five full blocks of eight packets, 40 packets, before the first EndOfFile,
    // plus any of the flush.
    EXPECT_GE(firstEnd, 40u);
    // After the first EndOfFile, nothing but EndOfFile is raised.
    for (size_t i = firstEnd; i < rec.events.size(); ++i) {
        EXPECT_EQ(AudioEvent::EndOfFile, rec.events[i]);
    }
}

// The owner must not close a stream from its own event; if it does, the close
// is refused instead of waiting for itself, and a later close finishes it.
TEST(AudioFileStreamPaced, CloseFromItsOwnEventIsRefused) {
    struct Owner {
        AudioFileStream* audio = nullptr;
        std::atomic<bool> refusedClose{false};
        std::atomic<int> eventsAfter{0};
        static void onEvent(AudioEvent event, const uint8_t*, int, void* user) {
            auto* self = static_cast<Owner*>(user);
            if (self->refusedClose.load()) {
                self->eventsAfter.fetch_add(1);
            } else if (event == AudioEvent::Packet) {
                // Called from the player thread's own event, which is the close that gets refused.
                self->audio->close();
                self->refusedClose.store(true);
            }
        }
    } owner;
    FakeClock clock;
    AudioFileStream audio(&Owner::onEvent, &owner, clock);
    owner.audio = &audio;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(audio.open(media("short.wav")));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!owner.refusedClose.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // This close, from the test thread, stops the player and closes the stream.
    audio.close();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(owner.refusedClose.load());
    // The refused close leaves this line in the log.
    EXPECT_NE(std::string::npos, log.find("pcm player stop called on its own thread")) << log;
    EXPECT_FALSE(audio.isOpen());
    // The player ends after the block it was in: its other seven packets only.
    EXPECT_EQ(7, owner.eventsAfter.load());
}
