/*
 * Carries one upload per connection through four commands, answering with code 0 (go on or done),
 * 1 (the name already holds the content) or 2 (refused or failed). Start looks the content key up
 * on the database thread and either answers 1 or opens a FileContext in the partial folder and
 * stores it in uploads_, keyed by connection. Data appends to that entry, and terminate drops it.
 * End takes the entry out, holds the connection's later commands and hands the file to checker_.
 * Verify, finish and the database record happen off the network thread, and every path back posts
 * the reply and router.resume to the network thread.
 */
#include "server/core/UploadService.h"

#include <boost/asio/post.hpp>
#include <filesystem>

#include "common/Logger.h"
#include "common/Platform.h"
#include "protocol/Commands.h"
#include "server/core/CommandRouter.h"
#include "server/core/Request.h"
#include "server/core/ServiceContext.h"
#include "server/core/UploadKey.h"
#include "server/transport/TcpServer.h"

UploadService::UploadService(const ServiceContext& ctx)
    : ctx_(ctx),
      filesDir_(ctx.config.docDir + "/Files"),
      partialDir_(ctx.config.docDir + "/Uploading") {
    // Never the document folder's parents: a folder that is not there stays so.
    std::error_code error;
    // With the error_code overloads a failure is reported through error instead of throwing.
    std::filesystem::create_directory(partialDir_, error);
    // If the folder cannot be made, nothing is emptied.
    if (error) {
        gLogger().error("upload folder not made: %s, %s", partialDir_.c_str(),
                        error.message().c_str());
        return;
    }
    // If the iterator cannot be opened it yields nothing. error is reused by each remove and not
    // read, so an entry that cannot be removed simply stays.
    for (const auto& entry : std::filesystem::directory_iterator(partialDir_, error)) {
        std::filesystem::remove(entry.path(), error);
    }
}

void UploadService::refuse(const Request& req) {
    // Gives the same code 2 that every other failed upload step gives.
    reply(req.conn, 2);
}

void UploadService::onClosed(const Connection& conn) {
    // Only uploads not yet ended are still in the map; an ended one lives on in its checker job's
    // own shared_ptr.
    uploads_.erase(&conn);
}

void UploadService::reply(const std::shared_ptr<Connection>& conn, int code) {
    Json::Value msg;
    msg["code"] = code;
    ctx_.net.sendToConn(conn, "upload-file-response", msg);
}

void UploadService::onUploadFileStart(const Request& req) {
    const std::string clientName = req.text("fileName");
    std::string key;
    // All three fields are needed for the split key; otherwise the whole-file md5 text is the key.
    if (req.has("md5_front") && req.has("md5_back") && req.has("size")) {
        key = frontBackKey(req.text("md5_front"), req.text("md5_back"), req.int64("size"));
    } else {
        key = req.text("md5");
    }
    std::string fileName;
    // A bad name is not answered here. The job returns at once and the callback refuses, so this
    // reply also leaves from the callback like every other start reply.
    const bool goodName = uploadFileName(clientName, fileName);
    const std::string target = filesDir_ + "/" + fileName;
    // On the database thread: the name already holds the content, or the
    // content lies under another name and is placed under this one too.
    auto known = std::make_shared<bool>(false);
    auto placed = std::make_shared<bool>(false);
    auto job = [key, target, goodName, known, placed, partialDir = partialDir_](Stores& s) {
        std::vector<std::string> paths;
        if (!goodName) {
            return true;
        }
        // A failed lookup makes ok false, so the callback starts a fresh upload instead of
        // answering 1.
        if (!s.files.pathsOf(key, paths)) {
            return false;
        }
        // The exact target already on disk counts as known; placed stays false, so no audit
        // follows.
        for (const auto& path : paths) {
            if (path == target && isRegularFile(path)) {
                *known = true;
                return true;
            }
        }
        // The first stored copy under another name that can be placed at target is recorded there.
        // If that record fails, ok is false and the client is asked for the bytes anyway.
        for (const auto& path : paths) {
            if (isRegularFile(path) && placeStoredCopy(path, partialDir, target)) {
                *known = true;
                *placed = true;
                return s.files.record(key, target);
            }
        }
        return true;
    };
    // The actor is read now, on the network thread, not when the callback runs.
    ctx_.router.withDatabase(
        req, job,
        [this, conn = req.conn, actor = ctx_.router.actorOf(req.conn), key, clientName, goodName,
         target, known, placed](bool ok) {
            if (!goodName) {
                gLogger().warn("upload refused, bad file name: %s, %s", clientName.c_str(),
                               conn->id.c_str());
                reply(conn, 2);
                return;
            }
            // For example, a key found only at /docs/Files/a.mp3 with target /docs/Files/b.mp3 is
            // copied, recorded, answered with 1 and audited as a start. A key found at b.mp3
            // itself is answered with 1 and not audited.
            if (ok && *known) {
                reply(conn, 1);
                if (*placed) {
                    audit(actor, wire::kUploadFileStart, target);
                }
                return;
            }
            // The bytes go under partialDir_; target is where finish later puts them.
            auto upload = std::make_shared<FileContext>(key, partialDir_, target);
            // An open failure is only logged; the client still gets 0.
            if (!upload->open()) {
                gLogger().error("upload file open failed: %s", upload->filePath.c_str());
            }
            // Replacing an open upload drops it with its partial file.
            uploads_[conn.get()] = upload;
            reply(conn, 0);
        });
}

void UploadService::onUploadFileData(const Request& req) {
    auto it = uploads_.find(req.conn.get());
    if (it == uploads_.end()) {
        reply(req.conn, 2);
        return;
    }
    // A negative length writes zero bytes.
    if (!it->second->write(req.binary, req.length > 0 ? static_cast<size_t>(req.length) : 0)) {
        // A lost chunk can never pass the check; end the upload now and say so.
        gLogger().error("upload write failed: %s", it->second->filePath.c_str());
        uploads_.erase(it);
        reply(req.conn, 2);
        return;
    }
    reply(req.conn, 0);
}

void UploadService::onUploadFileTerminate(const Request& req) {
    // No reply is sent for terminate.
    uploads_.erase(req.conn.get());
}

void UploadService::onUploadFileEnd(const Request& req) {
    auto it = uploads_.find(req.conn.get());
    if (it == uploads_.end()) {
        reply(req.conn, 2);
        return;
    }
    // The entry leaves the map before the check, so a new start on this connection cannot reach
    // this upload.
    auto upload = it->second;
    uploads_.erase(it);
    upload->close();
    // Hold comes before the job is posted, so no later command of this connection runs until
    // resume. Both the failure branch below and the callback in record end in resume.
    ctx_.router.hold(req.conn);
    auto conn = req.conn;
    // This job runs on the checker thread, so it must not touch uploads_ or reply itself; it posts
    // back instead.
    checker_.post([this, upload, conn, actor = ctx_.router.actorOf(req.conn)] {
        // Only verified content takes the name; anything else goes with its
        // partial file and the name keeps what it held.
        const bool verified = upload->verify();
        if (!verified) {
            gLogger().warn("upload check failed: %s", upload->filePath.c_str());
        }
        const bool moved = verified && upload->finish();
        if (verified && !moved) {
            gLogger().error("upload move failed: %s", upload->filePath.c_str());
        }
        if (moved) {
            record(conn, actor, upload);
            return;
        }
        // Gone before the reply says so.
        upload->discard();
        boost::asio::post(ctx_.net.ioContext(), [this, conn] {
            reply(conn, 2);
            ctx_.router.resume(conn);
        });
    });
}

// The reply says the file is there only once its record is on disk.
void UploadService::record(const std::shared_ptr<Connection>& conn, const std::string& actor,
                           const std::shared_ptr<FileContext>& upload) {
    // The key is recorded with filePath as it stands after finish.
    ctx_.db.post([upload](Stores& s) { return s.files.record(upload->fileKey, upload->filePath); },
                 [this, upload, conn, actor](bool ok) {
                     if (!ok) {
                         gLogger().error("upload record failed: %s", upload->filePath.c_str());
                     }
                     // Reply, audit and resume run on the network thread, like the rest of the
                     // service.
                     boost::asio::post(ctx_.net.ioContext(), [this, upload, conn, actor, ok] {
                         reply(conn, ok ? 0 : 2);
                         if (ok) {
                             audit(actor, wire::kUploadFileEnd, upload->filePath);
                         }
                         // Resume comes on failure too, otherwise the held commands would stay
                         // held.
                         ctx_.router.resume(conn);
                     });
                 });
}

void UploadService::audit(const std::string& actor, const char* cmd, const std::string& path) {
    Json::Value fields;
    // Only the file's name goes into the audit fields, not its folder.
    fields["fileName"] = std::filesystem::path(path).filename().string();
    ctx_.router.changed(actor, cmd, fields);
}
