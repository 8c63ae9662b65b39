// The clients' parts that need no server: the connection's frame reading
// against a raw loopback peer, the jitter buffer, the back-off, the schedule
// words, sonavelctl's tables and the password digest.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "clients/common/ClientConnection.h"
#include "clients/common/PasswordDigest.h"
#include "clients/ctl/CtlOutput.h"
#include "clients/ctl/DisplayWidth.h"
#include "clients/ctl/ScheduleWords.h"
#include "clients/endpoint/Backoff.h"
#include "clients/endpoint/JitterBuffer.h"

namespace {

// A listening socket on loopback and the one connection accepted from it.
class RawPeer {
public:
    // The address is value-initialised, so sin_port is 0 and bind takes any free loopback port;
    // getsockname then reads the chosen port back into addr. The backlog of 1 is enough because
    // each test makes exactly one connection.
    RawPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // peer_ is closed only while it is still open: it stays -1 until accept, and hangUp sets it
    // back to -1, so the same descriptor is never closed twice.
    ~RawPeer() {
        if (peer_ >= 0) {
            close(peer_);
        }
        close(listener_);
    }
    uint16_t port() const { return port_; }
    // This blocks until a client connects, which is why Connected calls it only after conn.open
    // has already connected into the backlog.
    void accept() { peer_ = ::accept(listener_, nullptr, nullptr); }
    // The whole string must go out in a single send; the assertion failure returns from write
    // alone, and the test goes on.
    void write(const std::string& bytes) {
        ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    // Closing the accepted socket makes the client see end of stream once it has read everything
    // already sent.
    void hangUp() {
        close(peer_);
        peer_ = -1;
    }
    // This loops until n bytes have arrived, or until recv reports end of stream or an error. In
    // that case the result is cut to the bytes received, so a short reply compares unequal instead
    // of carrying trailing zeros.
    std::string readAll(size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            const ssize_t r = recv(peer_, out.data() + got, n - got, 0);
            if (r <= 0) {
                break;
            }
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }

private:
    int listener_ = -1;
    int peer_ = -1;
    uint16_t port_ = 0;
};

// The value is written least significant byte first; for example, 0x0102 becomes the bytes 02 01
// 00 00.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) {
        s[i] = static_cast<char>(v >> (8 * i));
    }
    return s;
}

// The first word counts everything after itself: the 4-byte JSON length word, then the JSON, then
// the binary tail. A 10-byte JSON with a 4-byte tail gives le32(18) + le32(10) + json + tail. The
// smallest well-formed frame declares 4.
std::string frame(const std::string& json, const std::string& binary = "") {
    return le32(static_cast<uint32_t>(4 + json.size() + binary.size())) +
           le32(static_cast<uint32_t>(json.size())) + json + binary;
}

// The fields come in the order cmd, msg, src and end in a newline, which is the form the client
// itself sends.
const std::string kHeartbeat =
    "{\"cmd\":\"heartbeat\",\"msg\":null,\"src\":\"00000000-0000-0000-0000-000000000000\"}\n";

struct Connected {
    RawPeer peer;
    ClientConnection conn;
    Connected() {
        std::string error;
        EXPECT_TRUE(conn.open("127.0.0.1", peer.port(), 2000, error)) << error;
        peer.accept();
    }
};

}  // namespace

TEST(ClientConnection, ReadsFramesCutAnywhereAndSkipsEmptyOnes) {
    Connected c;
    // The le32(0) between the two frames declares an empty frame. The reads below expect it to be
    // skipped, so the second read returns the audio frame. The binary tail is built with an
    // explicit length so that its 0x00 byte is kept.
    const std::string bytes =
        frame(kHeartbeat) + le32(0) +
        frame("{\"cmd\":\"audio-frame-data\",\"msg\":{\"id\":\"s1\"},\"src\":\"\"}",
              std::string("\x01\x02\x00\x03", 4));
    // One byte at a time is the worst split the stream can have.
    for (char b : bytes) {
        c.peer.write(std::string(1, b));
    }
    ClientMessage m;
    ASSERT_EQ(c.conn.read(2000, m), ClientConnection::ReadStatus::Message);
    EXPECT_EQ(m.cmd, "heartbeat");
    EXPECT_EQ(m.src, "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(m.msg.isNull());
    EXPECT_TRUE(m.binary.empty());
    ASSERT_EQ(c.conn.read(2000, m), ClientConnection::ReadStatus::Message);
    EXPECT_EQ(m.cmd, "audio-frame-data");
    EXPECT_EQ(m.msg["id"].asString(), "s1");
    EXPECT_EQ(m.binary, (std::vector<uint8_t>{1, 2, 0, 3}));
    EXPECT_GT(m.arrivalUs, 0);
    // Nothing is left in the stream, so a short 50 ms read must end in Timeout rather than block.
    EXPECT_EQ(c.conn.read(50, m), ClientConnection::ReadStatus::Timeout);
}

// Each block has its own Connected, so both sockets are closed at the closing brace before the
// next case starts.
TEST(ClientConnection, ReportsMalformedStreamAndClose) {
    {
        Connected c;
        c.peer.write(le32(3) + le32(0));  // a declared length below the minimum
        ClientMessage m;
        EXPECT_EQ(c.conn.read(2000, m), ClientConnection::ReadStatus::Malformed);
        EXPECT_FALSE(c.conn.isOpen());
    }
    {
        Connected c;
        c.peer.write(frame(kHeartbeat));
        c.peer.hangUp();
        ClientMessage m;
        // A frame written before the hang-up is still delivered whole; only the read after it
        // reports Closed.
        EXPECT_EQ(c.conn.read(2000, m), ClientConnection::ReadStatus::Message);
        EXPECT_EQ(c.conn.read(2000, m), ClientConnection::ReadStatus::Closed);
    }
}

TEST(ClientConnection, SendsOneWholeFrameWithBinaryTail) {
    Connected c;
    Json::Value msg;
    msg["devId"] = "room-1";
    const uint8_t tail[] = {9, 8, 7};
    ASSERT_TRUE(c.conn.send("register", msg, tail, 3));
    const std::string json = "{\"cmd\":\"register\",\"msg\":{\"devId\":\"room-1\"},\"src\":\"\"}\n";
    // The 8 bytes are the two length words. The client writes src as an empty string and ends the
    // JSON with a newline, and the tail follows the JSON inside the same frame.
    EXPECT_EQ(c.peer.readAll(8 + json.size() + 3), frame(json, "\x09\x08\x07"));
}

TEST(ClientConnection, CountsTimeSinceTheLastFrame) {
    Connected c;
    const int64_t atConnect = c.conn.lastFrameMs();
    ClientMessage m;
    // A read that times out must not move the last-frame time; only a received frame does, and the
    // 120 ms wait guarantees at least 100 ms have passed.
    EXPECT_EQ(c.conn.read(120, m), ClientConnection::ReadStatus::Timeout);
    EXPECT_EQ(c.conn.lastFrameMs(), atConnect);
    c.peer.write(frame(kHeartbeat));
    ASSERT_EQ(c.conn.read(2000, m), ClientConnection::ReadStatus::Message);
    EXPECT_GE(c.conn.lastFrameMs(), atConnect + 100);
}

TEST(JitterBuffer, WaitsForThePrebufferThenPlaysAndRebuffersAfterAnUnderrun) {
    // The buffers hold interleaved stereo samples, two int16 per frame, so 600 frames fill 1200
    // samples. Judging by the checks below, the buffer starts playing at 1000 buffered frames and
    // holds at most 5000.
    JitterBuffer buffer(1000, 5000);
    std::vector<int16_t> in(2 * 600);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<int16_t>(i);
    }
    std::vector<int16_t> out(2 * 500);
    buffer.push(in.data(), 600);
    // Only 600 frames are buffered, below the 1000-frame prebuffer, so nothing plays yet.
    EXPECT_EQ(buffer.pull(out.data(), 500), JitterBuffer::Pull::Waiting);
    buffer.push(in.data(), 600);
    ASSERT_EQ(buffer.pull(out.data(), 500), JitterBuffer::Pull::Played);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[999], 999);
    EXPECT_EQ(buffer.pull(out.data(), 500), JitterBuffer::Pull::Played);
    EXPECT_EQ(out[0], 1000);  // in order across the two pushes
    // Sample 200 is frame 100 of this pull. The pull started at frame 500, so after frames 500 to
    // 599 of the first push it has reached frame 0 of the second push, whose first sample is 0.
    EXPECT_EQ(out[200], 0);
    EXPECT_EQ(buffer.bufferedFrames(), 200u);
    // Only 200 frames remain, fewer than the 500 asked for, so the pull underruns and the counter
    // goes up by one.
    EXPECT_EQ(buffer.pull(out.data(), 500), JitterBuffer::Pull::Underrun);
    EXPECT_EQ(buffer.underruns(), 1u);
    // After an underrun, playing waits for a full prebuffer again.
    buffer.push(in.data(), 600);
    EXPECT_EQ(buffer.pull(out.data(), 500), JitterBuffer::Pull::Waiting);
    buffer.push(in.data(), 600);
    EXPECT_EQ(buffer.pull(out.data(), 500), JitterBuffer::Pull::Played);
    EXPECT_EQ(buffer.underruns(), 1u);
}

TEST(JitterBuffer, DropsTheOldestBeyondCapacityAndResetsToBuffering) {
    JitterBuffer buffer(100, 1000);
    std::vector<int16_t> in(2 * 800, 7);
    EXPECT_EQ(buffer.push(in.data(), 800), 0u);
    // 800 + 800 frames exceed the 1000-frame capacity by 600, and those 600 oldest frames are the
    // ones dropped.
    EXPECT_EQ(buffer.push(in.data(), 800), 600u);
    EXPECT_EQ(buffer.bufferedFrames(), 1000u);
    buffer.reset();
    EXPECT_EQ(buffer.bufferedFrames(), 0u);
    std::vector<int16_t> out(2 * 50);
    // After reset the buffer waits for its prebuffer again, and that waiting is not counted as an
    // underrun.
    EXPECT_EQ(buffer.pull(out.data(), 50), JitterBuffer::Pull::Waiting);
    EXPECT_EQ(buffer.underruns(), 0u);
}

TEST(Backoff, DoublesUpToTheCeilingAndStartsOverAfterReset) {
    Backoff backoff(100, 800);
    // The delay doubles from 100 and stops at the 800 ceiling. Each delay may exceed its base by
    // up to a quarter, so the first after a reset is at most 125.
    const int64_t bases[] = {100, 200, 400, 800, 800};
    for (int64_t base : bases) {
        const int64_t d = backoff.next();
        EXPECT_GE(d, base);
        EXPECT_LE(d, base + base / 4);
    }
    EXPECT_LE(backoff.next(), backoff.ceilingMs());
    backoff.reset();
    EXPECT_LE(backoff.next(), 125);
}

TEST(ScheduleWords, DaysBecomeTheDayMask) {
    const int friday = dayBitOf(5);
    EXPECT_EQ(friday, 32);
    // The bit for a day is 1 << day, with day 0 counted as 7. So Friday is 1 << 5 = 32 and Sunday
    // is 1 << 7 = 128.
    EXPECT_EQ(dayBitOf(0), 128);  // Sunday is 7, not 0
    struct Case {
        const char* words;
        bool weekly;
        int mask;
    };
    // Bit 0 marks a weekly schedule: "today" on a Friday gives 32, or 33 when weekly. "weekdays"
    // is 2+4+8+16+32 = 62, "weekend" weekly is 1+64+128 = 193, and "daily" sets bits 1 to 7,
    // giving 254.
    const Case cases[] = {{"mon", false, 2},       {"mon,wed,sun", false, 2 | 8 | 128},
                          {"today", false, 32},    {"today", true, 33},
                          {"weekdays", false, 62}, {"weekend", true, 193},
                          {"daily", false, 254},   {"monday,friday", false, 34}};
    for (const Case& c : cases) {
        int mask = 0;
        std::string error;
        EXPECT_TRUE(parseDays(c.words, c.weekly, friday, mask, error)) << c.words << ": " << error;
        EXPECT_EQ(mask, c.mask) << c.words;
    }
    int mask = 0;
    std::string error;
    EXPECT_FALSE(parseDays("funday", false, friday, mask, error));
    EXPECT_NE(error.find("funday"), std::string::npos);
    EXPECT_FALSE(parseDays("", true, friday, mask, error));
    EXPECT_EQ(describeDays(33), "weekly fri");
    EXPECT_EQ(describeDays(2 | 8), "once mon,wed");
}

TEST(ScheduleWords, TargetWordsBecomeTargetTextAndBack) {
    struct Case {
        const char* words;
        const char* text;
    };
    const Case cases[] = {
        {"all", "{\"policy\":\"to-all\"}"},
        {"group:g1", "{\"dst\":[\"g1\"],\"policy\":\"to-group\"}"},
        {"endpoint:a,b", "{\"dst\":[\"a\",\"b\"],\"policy\":\"to-target\"}"},
    };
    for (const Case& c : cases) {
        std::string text;
        std::string error;
        ASSERT_TRUE(parseTargetWords(c.words, text, error)) << error;
        EXPECT_EQ(text, c.text);
        // Each target must convert back to exactly the words it was parsed from. Text that is not
        // JSON is returned unchanged, as the last check shows.
        EXPECT_EQ(describeTarget(text), c.words);
    }
    std::string text;
    std::string error;
    for (const char* bad : {"everyone", "group:", "room:1", "endpoint"}) {
        EXPECT_FALSE(parseTargetWords(bad, text, error)) << bad;
    }
    EXPECT_EQ(describeTarget("not json"), "not json");
}

TEST(ScheduleWords, StartTimesTakeTheServersForm) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The server's form drops leading zeros and adds missing seconds, so "08:05:03" becomes
    // "8:5:3" and "8:00" becomes "8:0:0".
    const Case good[] = {
        {"now", "now"}, {"8:00", "8:0:0"}, {"08:05:03", "8:5:3"}, {"23:59:59", "23:59:59"}};
    for (const Case& c : good) {
        std::string out;
        std::string error;
        EXPECT_TRUE(parseStartTime(c.in, out, error)) << c.in;
        EXPECT_EQ(out, c.out);
    }
    for (const char* bad : {"24:00", "8", "8:60", "8::0", "later", "-1:0"}) {
        std::string out;
        std::string error;
        EXPECT_FALSE(parseStartTime(bad, out, error)) << bad;
    }
    // Listings show the server's form with two digits a field.
    const Case shown[] = {
        {"8:0:0", "08:00:00"}, {"23:59:5", "23:59:05"}, {"0:0:0", "00:00:00"},
        {"now", "now"},        {"25:0:0", "25:0:0"},    {"8:0", "8:0"},
    };
    for (const Case& c : shown) {
        EXPECT_EQ(describeStartTime(c.in), c.out);
    }
}

TEST(DisplayWidth, CountsTerminalColumns) {
    struct Case {
        const char* text;
        size_t width;
    };
    // CJK, Hangul, fullwidth and pictograph characters take two columns each, and a combining mark
    // takes none. Each byte that is not part of a valid UTF-8 sequence counts as one column.
    const Case cases[] = {
        {"", 0},
        {"Room 101", 8},
        {"\u4e00\u5e74\u7ea7", 6},        // CJK ideographs
        {"\u97f3\u697d\u5ba4 A", 8},      // mixed with ASCII
        {"\ud55c\uad6d", 4},              // Hangul syllables
        {"\uff21\uff22", 4},              // fullwidth Latin
        {"\u30ab\u30bf\u30ab\u30ca", 8},  // katakana
        {"Cafe\u0301", 4},                // a combining accent takes no column
        {"caf\u00e9", 4},                 // precomposed
        {"\u0417\u0430\u043b", 3},        // Cyrillic
        {"\U0001F514 bell", 7},           // a pictograph is wide
        {"ab\xff", 3},                    // a stray byte shows as one
        {"\xe4\xb8", 2},                  // a cut sequence: each byte one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
    }
}

TEST(TablePrinter, AlignsColumnsByDisplayWidth) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> rows;  // headers first
        const char* printed;
    };
    // Columns are joined by two spaces and padded to the widest display width in the column,
    // header included. For example, "GROUP ID" is 8 wide, so "g1" is followed by 8 spaces. The
    // last column is never padded. A table with headers only prints the empty text instead.
    const Case cases[] = {
        {"ascii",
         {{"GROUP ID", "NAME", "MEMBERS"},
          {"g1", "First floor", "room-101"},
          {"g10", "Gym", "a,b"}},
         "GROUP ID  NAME         MEMBERS\n"
         "g1        First floor  room-101\n"
         "g10       Gym          a,b\n"},
        {"cjk names",
         {{"ID", "NAME", "ONLINE"},
          {"r1", "\u4e00\u5e74\u7ea7", "yes"},
          {"r2", "Gym", "no"},
          {"r3", "\u97f3\u697d\u5ba4 A", "yes"}},
         "ID  NAME      ONLINE\n"
         "r1  \u4e00\u5e74\u7ea7    yes\n"
         "r2  Gym       no\n"
         "r3  \u97f3\u697d\u5ba4 A  yes\n"},
        {"cjk widest in its column",
         {{"USER", "ROLE"}, {"\u674e\u8001\u5e08\u5927\u4eba", "user"}, {"admin", "admin"}},
         "USER        ROLE\n"
         "\u674e\u8001\u5e08\u5927\u4eba  user\n"
         "admin       admin\n"},
        {"combining marks",
         {{"N", "X"}, {"Cafe\u0301", "1"}, {"Bar", "2"}},
         "N     X\n"
         "Cafe\u0301  1\n"
         "Bar   2\n"},
        {"empty last cell leaves no trailing spaces",
         {{"GROUP ID", "NAME", "MEMBERS"}, {"g2", "Gym", ""}},
         "GROUP ID  NAME  MEMBERS\n"
         "g2        Gym\n"},
        {"no rows", {{"ID", "NAME"}}, "nothing\n"},
    };
    for (const Case& c : cases) {
        TablePrinter table(c.rows[0]);
        for (size_t i = 1; i < c.rows.size(); ++i) {
            table.add(c.rows[i]);
        }
        std::ostringstream out;
        table.print(out, "nothing");
        EXPECT_EQ(out.str(), c.printed) << c.what;
    }
}

TEST(PasswordDigest, IsTheLowercaseMd5OfTheTypedText) {
    // The digest is 32 lowercase hex digits and equals the kAdminDigest that the crash test uses
    // to log in as admin.
    EXPECT_EQ(passwordDigest("907580"), "0f432733a03a602c2c46488edec3d55e");
}
