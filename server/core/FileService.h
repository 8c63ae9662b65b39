#pragma once
// The uploaded files for managers: a listing of the Files folder with sizes,
// dates, served paths and the schedules that still play each file, and
// deleting a file that no such schedule names. Both read the folder beside
// the rows they need, so their work runs on the database thread. Network
// thread.

#include <string>

class Request;
struct ServiceContext;

class FileService {
public:
    explicit FileService(const ServiceContext& ctx);

    void onQueryFiles(const Request& req);
    void onDeleteFile(const Request& req);

private:
    const ServiceContext& ctx_;
    const std::string filesDir_;
};
