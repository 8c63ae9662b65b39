/*
 * Answers the managers' file listing and file deletion commands for the Files folder under the
 * document directory. Each handler hands the router's withDatabase a job that reads the folder
 * together with the schedule rows. A completion then turns the job's result into a reply or a
 * refusal. Both handlers use schedulesByFile: the listing marks files in use, and deletion refuses
 * a file that a schedule still names. Results pass from job to completion only through shared
 * objects that both lambdas capture.
 */
#include "server/core/FileService.h"

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "common/Logger.h"
#include "protocol/Commands.h"
#include "server/core/CommandRouter.h"
#include "server/core/LogText.h"
#include "server/core/Request.h"
#include "server/core/ServiceContext.h"
#include "server/core/StoredFiles.h"
#include "server/schedule/AudioFile.h"
#include "server/schedule/ScheduleRules.h"
#include "server/transport/TcpServer.h"

namespace {

// File name to the ids of the audio schedules that may still play it: every
// one not completed, since a ready schedule sounds at its next window.
bool schedulesByFile(Stores& s, std::map<std::string, std::vector<std::string>>& out) {
    std::vector<ScheduleRow> rows;
    if (!s.schedules.all(rows)) {
        return false;
    }
    for (const auto& row : rows) {
        if (row.scheduleType == "audio" && row.state != kStateCompleted) {
            // fileOfContent gives the file named in the schedule's content, so several schedules
            // of one file all collect under that name.
            out[fileOfContent(row.content)].push_back(row.scheduleId);
        }
    }
    return true;
}

struct Listing {
    std::vector<StoredFile> files;
    std::map<std::string, std::vector<std::string>> schedules;
    // Kept apart from the job's return value, so the completion can refuse both when the folder
    // could not be read and when the schedule rows could not be read.
    bool folderRead = false;
};

Json::Value listedFile(const StoredFile& file, const std::vector<std::string>* schedules) {
    Json::Value entry;
    entry["fileName"] = file.name;
    entry["size"] = static_cast<Json::UInt64>(file.size);
    // The same time is sent twice, as formatted text and as raw seconds.
    entry["modifyTime"] = paddedDateTime(file.modified);
    entry["modifySeconds"] = static_cast<Json::Int64>(file.modified);
    entry["url"] = servedPath(file.name);
    // A null pointer means no live schedule names the file, and the schedules array is then left
    // out entirely.
    entry["inUse"] = schedules != nullptr;
    if (schedules) {
        Json::Value ids(Json::arrayValue);
        for (const auto& id : *schedules) {
            ids.append(id);
        }
        entry["schedules"] = ids;
    }
    return entry;
}

}  // namespace

FileService::FileService(const ServiceContext& ctx)
    : ctx_(ctx), filesDir_(ctx.config.docDir + "/Files") {}

void FileService::onQueryFiles(const Request& req) {
    auto listing = std::make_shared<Listing>();
    ctx_.router.withDatabase(
        req,
        [listing, folder = filesDir_](Stores& s) {
            // The folder is listed inside the job too, so the files and the schedule rows are read
            // at the same point.
            listing->folderRead = listStoredFiles(folder, listing->files);
            return schedulesByFile(s, listing->schedules);
        },
        [this, conn = req.conn, connId = req.connId, cmd = req.cmd, msg = req.msg(),
         listing](bool ok) {
            if (!ok || !listing->folderRead) {
                gLogger().error("files not listed: %s", logText(filesDir_).c_str());
                // refuse takes a Request, and the completion holds only captured copies of the
                // original's parts, so one is rebuilt from them.
                const Request again(conn, connId, cmd, msg, nullptr, 0);
                ctx_.router.refuse(again, "the files folder cannot be read");
                return;
            }
            Json::Value files;  // null when empty, as every listing
            for (const auto& file : listing->files) {
                auto used = listing->schedules.find(file.name);
                files.append(
                    listedFile(file, used == listing->schedules.end() ? nullptr : &used->second));
            }
            Json::Value reply;
            reply["files"] = files;
            ctx_.router.sendListing(conn, wire::kQueryFiles, wire::kResponseQueryFiles, reply,
                                    false);
        });
}

void FileService::onDeleteFile(const Request& req) {
    const std::string name = req.text("fileName");
    // A NUL would end the name early on the disk, past the schedule check.
    if (!isPlainFileName(name) || name.find('\0') != std::string::npos) {
        ctx_.router.refuse(req, "not a plain file name");
        return;
    }
    // Why the job changed nothing, for the reply; empty when it deleted.
    auto reason = std::make_shared<std::string>();
    const std::string path = filesDir_ + "/" + name;
    ctx_.router.withDatabase(
        req,
        [reason, name, path, folder = filesDir_](Stores& s) {
            std::map<std::string, std::vector<std::string>> used;
            if (!schedulesByFile(s, used)) {
                return false;
            }
            if (auto it = used.find(name); it != used.end()) {
                *reason = "schedule " + it->second.front() + " still names this file";
                // Returning true keeps this apart from a storage failure. The completion sees ok
                // and then refuses with the reason.
                return true;
            }
            // Checked after the schedules, so a name still used by a schedule is refused for that
            // reason even when the file is gone.
            if (!isStoredFile(folder, name)) {
                *reason = "no such file";
                return true;
            }
            // The rows go in the same transaction: a file that cannot be
            // removed keeps them, and a removed one leaves no key behind.
            std::error_code error;
            // remove is tried only after forget succeeded. remove also returns false when the path
            // is already gone, and either failure fails the job.
            if (!s.files.forget(path) || !std::filesystem::remove(path, error)) {
                gLogger().error("file not deleted: %s: %s", logText(path).c_str(),
                                error.message().c_str());
                return false;
            }
            return true;
        },
        [this, conn = req.conn, connId = req.connId, cmd = req.cmd, msg = req.msg(), name,
         reason](bool ok) {
            if (!ok) {
                // A failed job goes through refuseWrite, kept apart from the plain refusals that
                // carry a reason.
                ctx_.router.refuseWrite(conn, cmd, "the file could not be deleted");
                return;
            }
            if (!reason->empty()) {
                const Request again(conn, connId, cmd, msg, nullptr, 0);
                ctx_.router.refuse(again, reason->c_str());
                return;
            }
            Json::Value reply;
            reply["fileName"] = name;
            // Success is answered only to the requesting connection, with the deleted name.
            ctx_.net.sendToConn(conn, wire::kResponseDeleteFile, reply);
        });
}
