// The real server killed with SIGKILL at random moments while a manager
// writes groups and uploads files, 20 times over on the same folder: every
// acknowledged group and file is there after the restart, the web server
// never serves a half file, and the upload cut short can be made again.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "common/Md5.h"
#include "tests/clients/ServerProcess.h"
#include "tests/host/HttpProbe.h"
#include "tests/support/FrameClient.h"

namespace {

const char* const kAdminDigest = "0f3d58864d5e607b8809696a25dd9bf1";
constexpr int kRounds = 20;

std::string contentOf(int n) {
    std::string bytes(150000 + n * 1000, '\0');
    uint32_t x = 2166136261u + static_cast<uint32_t>(n);
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::string nameOf(int n) {
    return "f" + std::to_string(n) + ".bin";
}

// The body of a 200 answer, or "" for any other status.
std::string served(uint16_t httpPort, const std::string& name) {
    const std::string reply = httpGet(httpPort, "/" + name, 10000);
    if (reply.rfind("HTTP/1.1 200", 0) != 0) {
        return "";
    }
    const size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? "" : reply.substr(body + 4);
}

std::unique_ptr<FrameClient> logIn(uint16_t port) {
    auto client = std::make_unique<FrameClient>(port);
    client->sendRegister("crasher");
    Json::Value login;
    login["userName"] = "admin";
    login["password"] = kAdminDigest;
    client->sendFrame("manager-login", login);
    return client;
}

// Waits for the next frame named cmd; false when the connection ends first.
bool await(FrameClient& client, const std::string& cmd, Json::Value* msg = nullptr) {
    for (;;) {
        auto frame = client.readMessage(30000);
        if (!frame) {
            return false;
        }
        if (frame->cmd == cmd) {
            if (msg) {
                *msg = frame->msg;
            }
            return true;
        }
    }
}

// Uploads file n whole; true once the server answered its end with code 0,
// or its start with code 1 (the name already holds the content).
bool upload(FrameClient& client, int n) {
    const std::string bytes = contentOf(n);
    Json::Value start;
    start["fileName"] = nameOf(n);
    start["md5"] = getMd5(bytes.data(), bytes.size());
    Json::Value reply;
    if (!client.sendFrame("upload-file-start", start) ||
        !await(client, "upload-file-response", &reply)) {
        return false;
    }
    if (reply["code"].asInt() != 0) {
        return reply["code"].asInt() == 1;
    }
    const size_t half = bytes.size() / 2;
    for (const std::string& piece : {bytes.substr(0, half), bytes.substr(half)}) {
        if (!client.sendFrame("upload-file-data", Json::Value(), piece) ||
            !await(client, "upload-file-response", &reply) || reply["code"].asInt() != 0) {
            return false;
        }
    }
    return client.sendFrame("upload-file-end", Json::Value()) &&
           await(client, "upload-file-response", &reply) && reply["code"].asInt() == 0;
}

}  // namespace

TEST(CrashRecoveryTest, KilledAtRandomItLosesNothingAcknowledgedAndServesNoHalfFile) {
    std::string missing;
    if (!ServerProcess::programsBuilt(missing)) {
        GTEST_SKIP() << missing;
    }
    ServerProcess server;
    server.openFilesToWebServer();
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> killAfterMs(30, 600);
    std::set<int> ackedGroups;
    std::set<int> ackedFiles;
    int next = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(server.start()) << server.log();
        auto client = logIn(server.port());
        ASSERT_TRUE(await(*client, "response-manager-login"));
        std::atomic<bool> killed{false};
        std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(random)));
            killed = true;
            server.kill();
        });
        // Each group is acknowledged by the upload replies that follow it.
        while (!killed) {
            const int n = next++;
            Json::Value group;
            group["groupId"] = "g" + std::to_string(n);
            group["groupName"] = "G";
            client->sendFrame("add-group", group);
            if (!upload(*client, n)) {
                break;
            }
            ackedGroups.insert(n);
            ackedFiles.insert(n);
        }
        killer.join();
        client.reset();

        // With the server gone, the web server still runs: every name is
        // either absent or whole.
        for (int n = 0; n < next; ++n) {
            const std::string body = served(server.httpPort(), nameOf(n));
            if (ackedFiles.count(n)) {
                EXPECT_EQ(body, contentOf(n)) << nameOf(n);
            } else {
                // A kill after the file took its name but before the reply
                // left leaves it whole; never half made.
                EXPECT_TRUE(body.empty() || body == contentOf(n))
                    << nameOf(n) << " is served half made";
            }
        }
    }

    ASSERT_TRUE(server.start()) << server.log();
    auto client = logIn(server.port());
    ASSERT_TRUE(await(*client, "response-manager-login"));
    client->sendFrame("query-groups", Json::Value());
    Json::Value listing;
    ASSERT_TRUE(await(*client, "response-query-groups", &listing));
    std::set<int> listed;
    for (const auto& g : listing["groups"]) {
        listed.insert(std::stoi(g["groupId"].asString().substr(1)));
    }
    for (int n : ackedGroups) {
        EXPECT_TRUE(listed.count(n)) << "group g" << n << " was acknowledged and is gone";
    }
    // The uploads cut short can be made again.
    for (int n = 0; n < next; ++n) {
        if (!ackedFiles.count(n)) {
            EXPECT_TRUE(upload(*client, n)) << nameOf(n);
            EXPECT_EQ(served(server.httpPort(), nameOf(n)), contentOf(n)) << nameOf(n);
        }
    }
    EXPECT_GT(ackedFiles.size(), static_cast<size_t>(kRounds)) << "too few writes to tell";
    client.reset();
    server.stop();
}
