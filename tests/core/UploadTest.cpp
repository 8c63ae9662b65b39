/*
 * Drives whole uploads through a server in CoreHarness as a logged-in manager, using the
 * upload-file-start, -data, -end and -terminate commands. Each start carries either a whole-file
 * md5 or front/back digests with a size, and each reply carries a code: 0 for accepted, 1 when the
 * content is known and is placed under the name, 2 for refused or failed. The tests check the
 * files folder, the Uploading folder and the files store across restarts, failed checks, bad
 * names, failed writes and replies sent behind a running check.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/Md5.h"
#include "server/core/UploadKey.h"
#include "tests/core/CoreHarness.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/FileText.h"

namespace {

// Returns size bytes taken from the top byte of a linear congruential state started from seed, so
// each test can make distinct contents of any size by changing the seed.
std::string content(size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Start message for bytes in the front/back form (digests sent lower-case).
Json::Value frontBack(const std::string& name, const std::string& bytes, int64_t sizeDelta = 0) {
    const int64_t size = static_cast<int64_t>(bytes.size());
    // The back digest starts where backRangeOffset puts the last range, and both digests cover at
    // most kUploadRange bytes, matching what verifyUploadKey checks.
    const size_t backOffset = static_cast<size_t>(backRangeOffset(size));
    Json::Value msg;
    msg["fileName"] = name;
    msg["md5_front"] = lowerHex(getMd5(bytes.data(), std::min<size_t>(bytes.size(), kUploadRange)));
    msg["md5_back"] = lowerHex(getMd5(bytes.data() + backOffset, bytes.size() - backOffset));
    // sizeDelta lets a case announce a size other than the real one, which must make the check at
    // the end fail.
    msg["size"] = static_cast<Json::Int64>(size + sizeDelta);
    return msg;
}

Json::Value wholeFile(const std::string& name, const std::string& md5) {
    Json::Value msg;
    msg["fileName"] = name;
    msg["md5"] = md5;
    return msg;
}

int code(Peer& peer) {
    PeerFrame f;
    EXPECT_TRUE(peer.take("upload-file-response", f));
    // Returns -1 when the reply has no code, and the EXPECT marks the test failed when no reply
    // comes at all.
    return f.msg.get("code", -1).asInt();
}

int start(Peer& peer, const Json::Value& msg) {
    peer.send("upload-file-start", msg);
    return code(peer);
}

int data(Peer& peer, const std::string& bytes) {
    peer.send("upload-file-data", Json::Value(), bytes);
    return code(peer);
}

int end(Peer& peer) {
    peer.send("upload-file-end");
    return code(peer);
}

// Counts store rows recorded under key as their original digest, and checks that each such row
// also has key as its file digest.
int fileRows(CoreHarness& h, const std::string& key) {
    std::vector<FileRow> rows;
    EXPECT_TRUE(h.stored([&](Stores& s) { return s.files.all(rows); }));
    int n = 0;
    for (const auto& row : rows) {
        if (row.originalMd5 == key) {
            EXPECT_EQ(row.fileMd5, key);
            ++n;
        }
    }
    return n;
}

}  // namespace

// Both key forms, for files shorter than, exactly as long as and longer than a range.
TEST(UploadTest, UploadIsCheckedRecordedAndRecognisedAfterRestart) {
    CoreHarness h;
    auto peer = h.manager("m");
    // The three sizes put the file below, exactly at and above one range, so the back range starts
    // at 0, 0 and 300001.
    const size_t sizes[] = {1000, static_cast<size_t>(kUploadRange),
                            static_cast<size_t>(kUploadRange) + 300001};
    int n = 0;
    struct Done {
        Json::Value startMsg;
        std::string key;
    };
    std::vector<Done> done;
    for (size_t size : sizes) {
        for (bool whole : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (whole ? " whole" : " front/back"));
            const std::string bytes = content(size, static_cast<unsigned>(++n));
            const std::string name = "f" + std::to_string(n) + ".bin";
            Json::Value msg = whole ? wholeFile(name, getMd5(bytes.data(), bytes.size()))
                                    : frontBack(name, bytes);
            // The key the server should record: the md5 as sent, or FRONT-BACK-size built by
            // frontBackKey from the lower-case digests in the message.
            const std::string key =
                whole ? msg["md5"].asString()
                      : frontBackKey(msg["md5_front"].asString(), msg["md5_back"].asString(),
                                     static_cast<int64_t>(size));
            ASSERT_EQ(start(*peer, msg), 0);
            // The bytes go in two data frames split at a third of the size, so the file is only
            // right if the second write appends to the first.
            EXPECT_EQ(data(*peer, bytes.substr(0, size / 3)), 0);
            EXPECT_EQ(data(*peer, bytes.substr(size / 3)), 0);
            EXPECT_EQ(end(*peer), 0);
            EXPECT_EQ(readFile(h.filesDir() + "/" + name), bytes);
            EXPECT_EQ(fileRows(h, key), 1);
            // Known content: code 1, and the stored file is not touched.
            EXPECT_EQ(start(*peer, msg), 1);
            EXPECT_EQ(readFile(h.filesDir() + "/" + name), bytes);
            if (!whole) {
                Json::Value upper = msg;
                // The key is two 32-digit digests around a '-' at index 32, so these are the
                // upper-case front and back; they must find the same content.
                upper["md5_front"] = key.substr(0, 32);
                upper["md5_back"] = key.substr(33, 32);
                EXPECT_EQ(start(*peer, upper), 1);
            }
            done.push_back({msg, key});
        }
    }
    peer.reset();
    // After a restart and a fresh log-in every content uploaded above is still known, so the file
    // rows outlive the server process.
    h.restart();
    peer = h.manager("m");
    for (const auto& d : done) {
        EXPECT_EQ(start(*peer, d.startMsg), 1) << d.key;
    }
    // Content whose stored copy vanished is uploaded again.
    std::filesystem::remove(h.filesDir() + "/f1.bin");
    // done[0] is f1.bin, the first front/back upload; with its file removed the row alone does not
    // count as stored, and the start opens a new upload.
    EXPECT_EQ(start(*peer, done[0].startMsg), 0);
}

// Content that fails the check goes with its partial file: the name keeps
// what it held and nothing is recorded.
TEST(UploadTest, ContentThatFailsTheCheckIsDroppedAndTheNameKeepsItsFile) {
    CoreHarness h;
    auto peer = h.manager("m");
    const std::string bytes = content(5000);
    const std::string md5 = getMd5(bytes.data(), bytes.size());
    struct Case {
        std::string name;
        Json::Value msg;
    };
    // Each case passes start and data but fails the check at end: a size one too large, a
    // lower-case whole digest, keys of two or four pieces, and no key.
    const Case cases[] = {
        {"size", frontBack("size.bin", bytes, 1)},
        {"lowercase whole", wholeFile("lower.bin", lowerHex(md5))},
        {"two pieces", wholeFile("two.bin", md5 + "-" + md5)},
        {"four pieces", wholeFile("four.bin", md5 + "-" + md5 + "-5000-1")},
        {"empty key", wholeFile("nokey.bin", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = h.filesDir() + "/" + c.msg["fileName"].asString();
        // A file already under the name must come through the failed upload unchanged.
        writeFile(path, "what was there");
        ASSERT_EQ(start(*peer, c.msg), 0);
        EXPECT_EQ(data(*peer, bytes), 0);
        EXPECT_EQ(end(*peer), 2);
        EXPECT_EQ(readFile(path), "what was there");
    }
    EXPECT_TRUE(std::filesystem::is_empty(h.docDir() + "/Uploading"));
    std::vector<FileRow> rows;
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.files.all(rows); }));
    EXPECT_EQ(rows.size(), 0u);
}

// A name holds the last verified content given to it: an upload left
// half-way destroys nothing, "already stored" means this name holds this
// content, and known content under a new name is placed there at once.
TEST(UploadTest, NamesKeepTheirVerifiedContent) {
    CoreHarness h;
    auto peer = h.manager("m");
    const std::string a = content(3000, 1);
    const std::string b = content(4000, 2);
    auto upload = [&](const std::string& name, const std::string& bytes) {
        const int started = start(*peer, frontBack(name, bytes));
        if (started != 0) {
            return started;
        }
        EXPECT_EQ(data(*peer, bytes), 0);
        // Gives start's own code when it is not 0, and folds any failure at end into 2.
        return end(*peer) == 0 ? 0 : 2;
    };
    ASSERT_EQ(upload("x.bin", a), 0);

    ASSERT_EQ(start(*peer, frontBack("x.bin", b)), 0);
    EXPECT_EQ(data(*peer, b.substr(0, 1000)), 0);
    // Terminating half-way through b must leave x.bin holding a, still known under that name.
    peer->send("upload-file-terminate");
    ASSERT_TRUE(peer->sync());
    EXPECT_EQ(readFile(h.filesDir() + "/x.bin"), a);
    EXPECT_EQ(start(*peer, frontBack("x.bin", a)), 1);

    // The same content under a second name: there at once, and known there.
    EXPECT_EQ(start(*peer, frontBack("y.bin", a)), 1);
    EXPECT_EQ(readFile(h.filesDir() + "/y.bin"), a);
    EXPECT_EQ(start(*peer, frontBack("y.bin", a)), 1);

    // A verified upload replaces the name; the old content is still known
    // by the other name, and placed back from it.
    ASSERT_EQ(upload("x.bin", b), 0);
    EXPECT_EQ(readFile(h.filesDir() + "/x.bin"), b);
    EXPECT_EQ(readFile(h.filesDir() + "/y.bin"), a);
    // x.bin holds b now, so starting it with a finds a under y.bin and copies it back at once with
    // code 1.
    EXPECT_EQ(start(*peer, frontBack("x.bin", a)), 1);
    EXPECT_EQ(readFile(h.filesDir() + "/x.bin"), a);
    // No name holds b any more, since x.bin went back to a, so b must be uploaded again; the
    // upload this opens is terminated below.
    EXPECT_EQ(start(*peer, frontBack("x.bin", b)), 0);
    peer->send("upload-file-terminate");
    ASSERT_TRUE(peer->sync());
    EXPECT_TRUE(std::filesystem::is_empty(h.docDir() + "/Uploading"));
}

TEST(UploadTest, ConversationStates) {
    CoreHarness h;
    auto peer = h.manager("m");
    // Data and end with no upload started are refused with code 2.
    EXPECT_EQ(data(*peer, "xyz"), 2);
    EXPECT_EQ(end(*peer), 2);

    const std::string first = content(3000, 7);
    const std::string second = content(4000, 8);
    ASSERT_EQ(start(*peer, frontBack("first.bin", first)), 0);
    EXPECT_EQ(data(*peer, first.substr(0, 1000)), 0);
    // A second start replaces the open upload, which leaves nothing behind.
    ASSERT_EQ(start(*peer, frontBack("second.bin", second)), 0);
    EXPECT_EQ(data(*peer, second), 0);
    EXPECT_EQ(end(*peer), 0);
    EXPECT_FALSE(std::filesystem::exists(h.filesDir() + "/first.bin"));
    EXPECT_EQ(readFile(h.filesDir() + "/second.bin"), second);

    ASSERT_EQ(start(*peer, frontBack("third.bin", first)), 0);
    peer->send("upload-file-terminate");
    ASSERT_TRUE(peer->sync());
    // Terminate sends no reply, whether an upload is open or not, and data after it is refused
    // because nothing is open.
    EXPECT_EQ(peer->count("upload-file-response"), 0);
    EXPECT_EQ(data(*peer, "more"), 2);
    peer->send("upload-file-terminate");
    ASSERT_TRUE(peer->sync());
    EXPECT_EQ(peer->count("upload-file-response"), 0);
}

TEST(UploadTest, FileNamesNeverLeaveTheFilesFolder) {
    CoreHarness h;
    auto peer = h.manager("m");
    struct Case {
        std::string name;
        std::string stored;  // empty: refused
    };
    // A name with path elements keeps only its last one, inside the files folder; a name with no
    // usable last element is refused at start.
    const Case cases[] = {
        {"../escape1.bin", "escape1.bin"},
        {"..\\..\\escape2.bin", "escape2.bin"},
        {"/tmp/abs.bin", "abs.bin"},
        {"sub/dir\\it's \"q\".bin", "it's \"q\".bin"},
        {"..", ""},
        {".", ""},
        {"dir/", ""},
        {"", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = content(100, static_cast<unsigned>(++n));
        testing::internal::CaptureStdout();
        int started = start(*peer, frontBack(c.name, bytes));
        std::string log = testing::internal::GetCapturedStdout();
        if (c.stored.empty()) {
            EXPECT_EQ(started, 2);
            EXPECT_EQ(countText(log, "upload refused, bad file name"), 1) << log;
            // The refused start opened nothing, so the data that follows is refused too.
            EXPECT_EQ(data(*peer, bytes), 2);
            continue;
        }
        ASSERT_EQ(started, 0);
        EXPECT_EQ(data(*peer, bytes), 0);
        EXPECT_EQ(end(*peer), 0);
        EXPECT_EQ(readFile(h.filesDir() + "/" + c.stored), bytes);
    }
    // Neither the upward path nor the backslash path produced a file above the files folder.
    EXPECT_FALSE(std::filesystem::exists(h.docDir() + "/escape1.bin"));
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::path(h.docDir()).parent_path() / "escape2.bin"));
    size_t inDoc = 0;
    for (const auto& e : std::filesystem::directory_iterator(h.docDir())) {
        // The database and its journal files are the only ones there.
        inDoc += e.is_regular_file() && e.path().filename().string().rfind("sonavel.db", 0) != 0;
    }
    EXPECT_EQ(inDoc, 0u);
}

TEST(UploadTest, FailedWriteAnswersTwoAndClosesTheUpload) {
    CoreHarness h;
    auto peer = h.manager("m");
    const std::string bytes = content(70000);
    ASSERT_EQ(start(*peer, frontBack("full.bin", bytes)), 0);
    testing::internal::CaptureStdout();
    int written = 0;
    {
        // The limit is held only around one 70000-byte data frame, over its 65536, so that write
        // fails and later frames run without the limit.
        FileSizeLimit limit(65536);
        written = data(*peer, bytes);
    }
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(written, 2);
    EXPECT_EQ(countText(log, "upload write failed"), 1) << log;
    // The failed write closed the upload, so further data and end are refused and nothing appears
    // under the name.
    EXPECT_EQ(data(*peer, bytes), 2);
    EXPECT_EQ(end(*peer), 2);
    EXPECT_FALSE(std::filesystem::exists(h.filesDir() + "/full.bin"));
}

// The check runs off the network thread; replies still come in request order
// and later commands see its result.
TEST(UploadTest, RepliesKeepRequestOrderAcrossTheCheck) {
    CoreHarness h;
    auto peer = h.manager("m");
    const std::string bytes = content(3 * static_cast<size_t>(kUploadRange), 3);
    const Json::Value msg = wholeFile("big.bin", getMd5(bytes.data(), bytes.size()));
    // A file three ranges long goes in one frame, and every command after it is sent without
    // waiting for any reply.
    peer->send("upload-file-start", msg);
    peer->send("upload-file-data", Json::Value(), bytes);
    peer->send("upload-file-end");
    peer->send("upload-file-start", msg);
    peer->send("query-account");
    peer->send("upload-file-end");
    ASSERT_TRUE(peer->sync());
    std::vector<std::string> seen;
    for (const auto& f : peer->inbox()) {
        seen.push_back(f.cmd == "upload-file-response"
                           ? "code" + std::to_string(f.msg["code"].asInt())
                           : f.cmd);
    }
    // The second start sees the finished check and answers 1 without opening an upload,
    // query-account answers in its turn, and the last end finds nothing open and gets 2.
    EXPECT_EQ(seen, (std::vector<std::string>{"code0", "code0", "code0", "code1",
                                              "response-account", "code2"}));
}
