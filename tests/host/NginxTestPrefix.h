#pragma once
// A private web server prefix for one test: <programDir>/nginx with conf/,
// logs/ and the tervik-nginx link. Whatever web server runs from it is
// stopped when the object goes. Test thread.

#include <sys/types.h>

#include <string>
#include <vector>

class NginxTestPrefix {
public:
    explicit NginxTestPrefix(const std::string& programDir);
    ~NginxTestPrefix();
    NginxTestPrefix(const NginxTestPrefix&) = delete;
    NginxTestPrefix& operator=(const NginxTestPrefix&) = delete;

    const std::string& path() const { return path_; }
    std::string confPath() const { return path_ + "/conf/nginx.conf"; }

    // Ends every web server process started from this prefix and waits until
    // they are gone.
    void stop();

    // The worker processes of the web server started from this prefix.
    std::vector<pid_t> workers() const;

    // Ends the web servers that earlier test runs left behind: those whose
    // folder is gone.
    static void endStrays();

private:
    std::string path_;
};
