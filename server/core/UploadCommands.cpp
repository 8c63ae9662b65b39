// File upload: start, data, end and terminate, one upload per connection id.
// The check at the end reads the stored file, so it runs on the check worker;
// the file is recorded on the database thread, and the reply is posted back
// to the network thread once the record is on disk.
#include <boost/asio/post.hpp>
#include <memory>
#include <optional>

#include "common/Logger.h"
#include "common/Platform.h"
#include "server/core/Request.h"
#include "server/core/SonavelServer.h"
#include "server/core/UploadKey.h"

void SonavelServer::replyUpload(const std::string& connId, int code) {
    Json::Value msg;
    msg["code"] = code;
    sendToOne(connId, "upload-file-response", msg, nullptr, 0, kServerId);
}

void SonavelServer::onUploadFileStart(const Request& req) {
    const std::string clientName = req.text("fileName");
    std::string key;
    if (req.has("md5_front") && req.has("md5_back") && req.has("size")) {
        key = frontBackKey(req.text("md5_front"), req.text("md5_back"), req.int64("size"));
    } else {
        key = req.text("md5");
    }
    // Looked up, and the recorded file looked for, on the database thread.
    auto known = std::make_shared<bool>(false);
    auto job = [key, known](Stores& s) {
        std::optional<std::string> path;
        if (!s.files.pathOf(key, path)) {
            return false;
        }
        *known = path && isRegularFile(*path);
        return true;
    };
    withDatabase(req, job, [this, conn = req.conn, key, clientName, known](bool) {
        const std::string connId = conn->id;
        if (*known) {
            replyUpload(connId, 1);
            return;
        }
        std::string fileName;
        if (!uploadFileName(clientName, fileName)) {
            gLogger().log("upload refused, bad file name: %s, %s", clientName.c_str(),
                          connId.c_str());
            replyUpload(connId, 2);
            return;
        }
        auto upload = std::make_shared<FileContext>(key, connId, filesDir_ + "/" + fileName);
        if (!upload->open()) {
            gLogger().log("upload file open failed: %s", upload->filePath.c_str());
        }
        // Replacing an open upload closes it; its partial file stays.
        uploads_[connId] = upload;
        replyUpload(connId, 0);
    });
}

void SonavelServer::onUploadFileData(const Request& req) {
    auto it = uploads_.find(req.connId);
    if (it == uploads_.end()) {
        replyUpload(req.connId, 2);
        return;
    }
    if (!it->second->write(req.binary, req.length > 0 ? static_cast<size_t>(req.length) : 0)) {
        // A lost chunk can never pass the check; end the upload now and say so.
        gLogger().log("upload write failed: %s", it->second->filePath.c_str());
        uploads_.erase(it);
        replyUpload(req.connId, 2);
        return;
    }
    replyUpload(req.connId, 0);
}

void SonavelServer::onUploadFileTerminate(const Request& req) {
    uploads_.erase(req.connId);
}

void SonavelServer::onUploadFileEnd(const Request& req) {
    auto it = uploads_.find(req.connId);
    if (it == uploads_.end()) {
        replyUpload(req.connId, 2);
        return;
    }
    auto upload = it->second;
    uploads_.erase(it);
    upload->close();
    held_.hold(req.conn);
    auto conn = req.conn;
    checker_.post([this, upload, conn] {
        if (upload->verify()) {
            recordUpload(conn, upload);
            return;
        }
        boost::asio::post(ioContext(), [this, upload, conn] {
            replyUpload(upload->connId, 2);
            replayHeld(conn);
        });
    });
}

// The reply says the file is there only once its record is on disk.
void SonavelServer::recordUpload(const std::shared_ptr<Connection>& conn,
                                 const std::shared_ptr<FileContext>& upload) {
    db_.post([upload](Stores& s) { return s.files.add(upload->fileKey, upload->filePath); },
             [this, upload, conn](bool ok) {
                 if (!ok) {
                     gLogger().log("upload record failed: %s", upload->filePath.c_str());
                 }
                 boost::asio::post(ioContext(), [this, upload, conn, ok] {
                     replyUpload(upload->connId, ok ? 0 : 2);
                     replayHeld(conn);
                 });
             });
}

void SonavelServer::replayHeld(const std::shared_ptr<Connection>& conn) {
    // A replayed upload-file-end holds the connection again; onCmd then
    // queues the rest behind it.
    for (auto& item : held_.release(conn)) {
        onCmd(item.conn, item.conn->id, item.cmd, item.msg, item.binary.data(),
              static_cast<int32_t>(item.binary.size()));
    }
}
