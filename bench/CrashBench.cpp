// Durability under crashes: the real server is killed with SIGKILL at a
// random moment while one manager streams group, account and schedule writes,
// 20 rounds on the same database. After each kill every write the server had
// acknowledged must be in the file, and the file must pass its consistency
// check. A write counts as acknowledged when a later reply on the same
// connection has arrived, since replies leave only after the connection's
// earlier writes are on disk. Prints figures; never fails a build.
//   crash_bench [rounds, default 20]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/db/Stores.h"
#include "tests/clients/ServerProcess.h"
#include "tests/support/FrameClient.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Acked {
    std::vector<std::string> groups;
    std::vector<std::string> accounts;
    std::vector<std::string> schedules;
};

// Waits for a reply named cmd; false when the connection ends first.
bool waitFor(FrameClient& client, const std::string& cmd) {
    while (auto frame = client.readMessage(30000)) {
        if (frame->cmd == cmd) {
            return true;
        }
    }
    return false;
}

// Writes until the connection breaks; returns what was acknowledged.
void writeUntilKilled(uint16_t port, int round, Acked& acked) {
    FrameClient client(port);
    Json::Value reg;
    reg["devId"] = "crash-manager";
    client.sendFrame("register", reg);
    for (int i = 0;; ++i) {
        const std::string tag = std::to_string(round) + "-" + std::to_string(i);
        Json::Value group;
        group["groupId"] = "g" + tag;
        group["groupName"] = "Group " + tag;
        client.sendFrame("add-group", group);
        Json::Value account;
        account["userName"] = "u" + tag;
        account["password"] = "p";
        account["role"] = "user";
        client.sendFrame("append-account", account);
        if (!waitFor(client, "rsp-append-account")) {
            return;
        }
        acked.groups.push_back("g" + tag);
        acked.accounts.push_back("u" + tag);
        Json::Value schedule;
        schedule["id"] = "s" + tag;
        schedule["type"] = "notice";
        schedule["startTime"] = "1:0:0";
        schedule["duration"] = 60;
        schedule["repeat"] = 0;
        schedule["content"]["text"] = "crash " + tag;
        client.sendFrame("add-schedule", schedule);
        if (!waitFor(client, "response-add-schedule")) {
            return;
        }
        acked.schedules.push_back("s" + tag);
    }
}

template <typename Row, typename Key>
size_t missing(const std::vector<std::string>& ids, const std::vector<Row>& rows, Key key) {
    size_t lost = 0;
    for (const auto& id : ids) {
        lost += std::none_of(rows.begin(), rows.end(), [&](const Row& r) { return key(r) == id; });
    }
    return lost;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::string why;
    if (!ServerProcess::programsBuilt(why)) {
        std::fprintf(stderr, "crash_bench: %s\n", why.c_str());
        return 1;
    }
    ServerProcess server;
    std::mt19937 random(12380);
    std::uniform_int_distribution<int> killAfterMs(50, 1500);
    Acked acked;
    size_t lost = 0;
    int damaged = 0;
    std::printf("round  killed after ms  acked groups  accounts  schedules  lost  integrity\n");
    for (int round = 0; round < rounds; ++round) {
        if (!server.start()) {
            std::fprintf(stderr, "crash_bench: the server did not start\n%s\n",
                         server.log().c_str());
            return 1;
        }
        const int after = killAfterMs(random);
        std::thread writer([&] { writeUntilKilled(server.port(), round, acked); });
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        server.kill();
        writer.join();

        DbConnection db;
        std::vector<GroupRow> groups;
        std::vector<AccountRow> accounts;
        std::vector<ScheduleRow> schedules;
        bool ok = db.open(server.dir().file("doc/sonavel.db"));
        Stores stores(db);
        ok = ok && stores.groups.all(groups) && stores.accounts.all(accounts) &&
             stores.schedules.all(schedules);
        const bool intact = ok && db.integrityOk();
        db.close();
        const size_t roundLost =
            missing(acked.groups, groups, [](const GroupRow& r) { return r.groupId; }) +
            missing(acked.accounts, accounts, [](const AccountRow& r) { return r.userName; }) +
            missing(acked.schedules, schedules, [](const ScheduleRow& r) { return r.scheduleId; });
        lost += roundLost;
        damaged += intact ? 0 : 1;
        std::printf("%5d  %15d  %12zu  %8zu  %9zu  %4zu  %s\n", round + 1, after,
                    acked.groups.size(), acked.accounts.size(), acked.schedules.size(), roundLost,
                    intact ? "ok" : "FAILED");
    }
    std::printf("rounds %d: acknowledged rows lost %zu, consistency failures %d\n", rounds, lost,
                damaged);
    return 0;
}
