// The record's file modes for a crew that shares it.
#include "cli/station/record_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "record/printable.h"

namespace {
// The crew's folder: its group may write there, and new files take its group.
bool SharedFolder(const struct stat& folder) { return (folder.st_mode & S_ISGID) && (folder.st_mode & S_IWGRP); }

std::string UserName(uid_t uid) {
    const passwd* p = getpwuid(uid);
    return p ? Printable(p->pw_name) : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group* g = getgrgid(gid);
    return g ? Printable(g->gr_name) : std::to_string(gid);
}

bool InGroup(gid_t gid) {
    if (getegid() == gid) return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> ids(static_cast<size_t>(n));
    const int got = getgroups(n, ids.data());
    for (int i = 0; i < got; ++i)
        if (ids[size_t(i)] == gid) return true;
    return false;
}
}  // namespace

std::string FolderOf(const char* path) {
    std::string folder = path;
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    folder.resize(slash);
    return folder;
}

void ShareCreatedRecord(int fd, const char* path) {
    struct stat folder;
    if (stat(FolderOf(path).c_str(), &folder) != 0 || !SharedFolder(folder)) return;
    fchmod(fd, RecordCreateMode);
}

std::string RecordAccessHint(const char* path) {
    struct stat file, folder;
    if (stat(path, &file) != 0) return "";
    // The group that should write it: the crew folder's, else the file's own.
    const bool shared = stat(FolderOf(path).c_str(), &folder) == 0 && SharedFolder(folder);
    const gid_t crew = shared ? folder.st_gid : file.st_gid;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(file.st_mode & 07777));
    const std::string shown = Printable(path);
    std::string hint = "it belongs to " + UserName(file.st_uid) + ":" + GroupName(file.st_gid) + " with mode " +
                       mode + "; ask an administrator to make it group-writable: ";
    if (file.st_gid != crew) hint += "sudo chgrp " + GroupName(crew) + " " + shown + " && ";
    hint += "sudo chmod g+w " + shown;
    if (!InGroup(crew))
        hint += ", and to add you to the group " + GroupName(crew) + ": sudo usermod -aG " + GroupName(crew) + " " +
                UserName(geteuid()) + " (then log in again)";
    return hint;
}
